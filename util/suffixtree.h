// Suffix tree over a text of integer symbols, built online in one call by
// Ukkonen's algorithm (one phase per text position, suffix links, an active
// point kept canonical). Child edges are found through a hash table keyed by
// (first symbol of the label, parent node); every node also keeps a doubly
// linked list of its child edges, newest first, for traversal. The finished
// tree is read-only; all its memory lives in one arena.
//
// Reading repeats off the tree: the string depth of a node is the sum of
// last - first + 1 over the edges from the root; every internal node other
// than the root has at least two children and its path label occurs once
// per leaf below it; a leaf at string depth d stands for the suffix starting
// at textLen - d.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>

#include "util/arena.h"
#include "util/xhashtable.h"

namespace lodex {

inline constexpr int32_t ST_INVALID_NODE = -1;
// Held by the fields of edge slots that never carried an edge.
inline constexpr int32_t ST_FILL = static_cast<int32_t>(0xFEEDFACEu);
// Node and edge ids are signed 32-bit and the arrays hold 2 x textLen.
inline constexpr uint32_t ST_MAX_TEXT_LEN = 0x3FFFFFFF;

struct StNode {
    int32_t suffix_node;  // node of the same path label without its first symbol; -1 for leaves and the root
    int32_t first_edge;   // first child edge, -1 when none
};

// Every field is 32 bits: links are slot indices, not pointers.
struct StEdge {
    int32_t sym;         // text[first], taken when the edge is made
    int32_t first;       // text index of the label's first symbol
    int32_t last;        // text index of its last symbol, inclusive
    int32_t start_node;  // parent; -1 marks a slot without an edge
    int32_t end_node;
    int32_t id;  // the slot's own index
    int32_t next_edge;
    int32_t prev_edge;
};

// The edge hash looks edges up by (first symbol, parent) and holds edge ids.
struct StEdgeKey {
    int32_t sym;
    int32_t start_node;
};

// Both hashes mix the two fields through multiplications: the sum and the
// exclusive or of a byte-sized symbol and a node number keep neighbouring
// nodes' children in neighbouring slots, and the probe sequences of a tree
// over machine code then run long.
struct StEdgeHash1 {
    uint32_t operator()(const StEdgeKey& k) const {
        uint32_t h = static_cast<uint32_t>(k.start_node) * 0x9E3779B1u + static_cast<uint32_t>(k.sym) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h;
    }
};

struct StEdgeHash2 {
    uint32_t operator()(const StEdgeKey& k) const {
        uint32_t h = static_cast<uint32_t>(k.start_node) * 0xC2B2AE3Du ^ static_cast<uint32_t>(k.sym) * 0x27D4EB2Fu;
        h ^= h >> 16;
        h *= 0x165667B1u;
        h ^= h >> 13;
        return h;
    }
};

struct StEdgeEquals {
    bool operator()(const StEdgeKey& stored, const StEdgeKey& k) const {
        return stored.sym == k.sym && stored.start_node == k.start_node;
    }
};

using StEdgeHashTable = HashTable<StEdgeKey, int32_t, StEdgeHash1, StEdgeHash2, StEdgeEquals>;

// Writes the rendering of text[index] (count is 1) into buffer as a
// zero-terminated string of at most size (31) characters; the buffer holds 32.
using StSymbolFormatter = void (*)(const int32_t* text, int32_t index, int32_t count, char* buffer, size_t size);

struct SuffixTree {
    Arena* arena;
    Arena* ownArena;  // destroyed with the tree; null when the caller gave the arena
    StEdgeHashTable* edgeHash;
    StNode* nodes;  // 2 x textLen
    uint32_t nodeCount;
    StEdge* edges;  // 2 x textLen slots
    int32_t edgeCount;
    uint32_t edgeAlloc;
    int32_t edgesUsed;  // slots taken so far; the never-used ones follow
    const int32_t* text;
    uint32_t textLen;  // end marker included
    StSymbolFormatter symbolFormatter;
};

// The active point of the construction: text[first..last] read from origin.
struct StSuffix {
    int32_t origin;
    int32_t first;
    int32_t last;
};

struct StNodeIter {
    const SuffixTree* tree;
    int32_t node;
};

struct StEdgeIter {
    const SuffixTree* tree;
    int32_t edge;  // -1 when exhausted
    int32_t src_node;
    int32_t end_node;  // copies of the current edge's fields, -1 when exhausted
    int32_t first;
    int32_t last;
};

// The last symbol of text is the end marker and must occur nowhere else;
// the text is not copied and must outlive the tree.
SuffixTree* st_create(Arena* arena, const int32_t* text, uint32_t textLen, StSymbolFormatter formatter);
void st_destroy(SuffixTree* t);

const int32_t* st_text(const SuffixTree* t);
uint32_t st_text_len(const SuffixTree* t);
int32_t st_edge_start_node(const SuffixTree* t, int32_t eid);
int32_t st_edge_end_node(const SuffixTree* t, int32_t eid);

void st_node_iter_init(StNodeIter* ni, const SuffixTree* t);
bool st_node_iter_valid(const StNodeIter* i);
void st_node_iter_next(StNodeIter* i);

// Visits a node's child edges newest first.
void st_edge_iter_init(StEdgeIter* ei, const SuffixTree* t, int32_t node);
bool st_edge_iter_valid(const StEdgeIter* i);
void st_edge_iter_next(StEdgeIter* ei);

void st_print_stats(const SuffixTree* t, std::ostream& os);
void st_print_stats(const SuffixTree* t);
// The dumps with labels need a tree made with a symbol formatter.
void st_dump(SuffixTree* t, std::ostream& os);
void st_dump(SuffixTree* t);
void st_dump_graph(SuffixTree* t, std::ostream& os);
void st_dump_nodes(const SuffixTree* t, std::ostream& os = std::cout);

}  // namespace lodex
