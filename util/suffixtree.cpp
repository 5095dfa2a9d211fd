#include "util/suffixtree.h"

#include <algorithm>

#include "util/format.h"
#include "util/run_exit.h"

namespace lodex {

namespace {

constexpr const char* kModule = "util/suffixtree";
constexpr size_t kSymbolBufferSize = 32;

int32_t symbol_at(const SuffixTree* t, int64_t ind) {
    LODEX_CHECK_TEXT(kModule, "ind >= 0 && ind < t->textLen", ind >= 0 && ind < t->textLen);
    return t->text[ind];
}

StNode& node_at(const SuffixTree* t, int64_t n) {
    LODEX_CHECK_TEXT(kModule, "n >= 0 && n < t->nodeCount", n >= 0 && n < t->nodeCount);
    return t->nodes[n];
}

StEdge& edge_at(const SuffixTree* t, int64_t n) {
    LODEX_CHECK_TEXT(kModule, "n >= 0 && n < t->edgeAlloc", n >= 0 && n < t->edgeAlloc);
    return t->edges[n];
}

// What a slot beyond edgesUsed holds. Such slots are never written: the
// pages of the two arrays that the build does not reach stay untouched.
StEdge never_used_slot(int32_t id) { return StEdge{ST_FILL, ST_FILL, ST_FILL, -1, ST_FILL, id, -1, -1}; }

bool is_explicit(const StSuffix& suf) { return suf.last < suf.first; }

StEdge* st_find_edge(const SuffixTree* t, int32_t node, int32_t sym) {
    StEdgeHashTable::Slot* slot = xhashtable_find(t->edgeHash, StEdgeKey{sym, node});
    return slot ? &edge_at(t, slot->value) : nullptr;
}

StEdge& existing_edge(const SuffixTree* t, int32_t node, int32_t sym) {
    StEdge* edge = st_find_edge(t, node, sym);
    LODEX_CHECK_TEXT(kModule, "edge", edge != nullptr);
    return *edge;
}

// A node without children or suffix link, the next in creation order.
int32_t new_node(SuffixTree* t) {
    const int32_t n = static_cast<int32_t>(t->nodeCount);
    t->nodeCount += 1;
    node_at(t, n) = StNode{-1, -1};
    return n;
}

// The slot the next edge takes. A split keeps its edge's slot, so no slot
// is ever freed: the next is the first never used.
int32_t next_slot(const SuffixTree* t) { return t->edgesUsed; }

// Makes an edge in next_slot(t), whose (first symbol, parent) the edge hash
// already holds, and makes it the parent's newest child.
StEdge& add_hashed_edge(SuffixTree* t, int32_t first, int32_t last, int32_t parent_node, bool make_node) {
    int32_t sym = symbol_at(t, first);
    LODEX_CHECK_TEXT(kModule, "parent_node >= 0", parent_node >= 0);
    StEdge* e = &edge_at(t, t->edgesUsed);
    e->id = t->edgesUsed;
    t->edgesUsed += 1;
    e->sym = sym;
    e->first = first;
    e->last = last;
    e->start_node = parent_node;
    e->end_node = ST_INVALID_NODE;
    e->next_edge = -1;
    e->prev_edge = -1;
    t->edgeCount += 1;

    StNode& parent = node_at(t, parent_node);
    e->next_edge = parent.first_edge;
    if (parent.first_edge != -1) {
        StEdge& first_edge = edge_at(t, parent.first_edge);
        LODEX_CHECK_TEXT(kModule, "first_edge->prev_edge == -1", first_edge.prev_edge == -1);
        first_edge.prev_edge = e->id;
    }
    parent.first_edge = e->id;

    if (make_node) e->end_node = new_node(t);
    return *e;
}

StEdge& st_new_edge(SuffixTree* t, int32_t first, int32_t last, int32_t parent_node, bool make_node) {
    auto oldedge = xhashtable_insert(t->edgeHash, StEdgeKey{symbol_at(t, first), parent_node}, next_slot(t));
    LODEX_CHECK_TEXT(kModule, "!oldedge", !oldedge);
    return add_hashed_edge(t, first, last, parent_node, make_node);
}

// Moves e to the head of its parent's child list.
void move_to_front(SuffixTree* t, StEdge& e) {
    if (e.prev_edge == -1) return;
    StEdge& prev = edge_at(t, e.prev_edge);
    LODEX_CHECK_TEXT(kModule, "prev->next_edge == edgeId", prev.next_edge == e.id);
    prev.next_edge = e.next_edge;
    if (e.next_edge != -1) {
        StEdge& next = edge_at(t, e.next_edge);
        LODEX_CHECK_TEXT(kModule, "next->prev_edge == edgeId", next.prev_edge == e.id);
        next.prev_edge = e.prev_edge;
    }
    StNode& parent = node_at(t, e.start_node);
    StEdge& head = edge_at(t, parent.first_edge);
    LODEX_CHECK_TEXT(kModule, "first_edge->prev_edge == -1", head.prev_edge == -1);
    head.prev_edge = e.id;
    e.next_edge = parent.first_edge;
    e.prev_edge = -1;
    parent.first_edge = e.id;
}

// Splits e where the active suffix ends inside it; gives the new node. The
// upper part keeps e's slot, id and key (its first symbol and parent) and
// becomes the parent's newest child, as if e were removed and made anew:
// the edge hash holds the same entry either way, so it is left alone.
int32_t st_split_edge(SuffixTree* t, StEdge& e, const StSuffix& suf) {
    const int32_t len = suf.last - suf.first;
    const int32_t lower_first = e.first + len + 1;
    const int32_t lower_last = e.last;
    const int32_t lower_end = e.end_node;
    move_to_front(t, e);
    e.last = e.first + len;
    const int32_t node = new_node(t);
    e.end_node = node;
    // Provisional; the phase links the node properly.
    node_at(t, node).suffix_node = suf.origin;
    StEdge& lower = st_new_edge(t, lower_first, lower_last, node, false);
    lower.end_node = lower_end;
    return node;
}

// The edge from the active suffix's origin that its implicit part runs
// along; -1 when the suffix is explicit. Canonicalising finds it, and a
// phase reads it again until the tree changes.
struct ActiveEdge {
    int32_t id = -1;
};

void st_canonicalise(const SuffixTree* t, StSuffix* suf, ActiveEdge& active) {
    LODEX_CHECK_TEXT(kModule, "suf", suf != nullptr);
    if (is_explicit(*suf)) {
        active.id = -1;
        return;
    }
    const StEdge* e = active.id != -1 ? &edge_at(t, active.id) : &existing_edge(t, suf->origin, symbol_at(t, suf->first));
    int32_t span = e->last - e->first;
    while (suf->last - suf->first >= span) {
        suf->first += span + 1;
        suf->origin = e->end_node;
        if (suf->first > suf->last) {
            active.id = -1;
            return;
        }
        e = &existing_edge(t, suf->origin, symbol_at(t, suf->first));
        span = e->last - e->first;
    }
    active.id = e->id;
}

void st_extend(SuffixTree* t, StSuffix* suf, ActiveEdge& active, int32_t i) {
    LODEX_CHECK_TEXT(kModule, "suf", suf != nullptr);
    const int32_t sym = symbol_at(t, i);
    const int32_t leaf_last = static_cast<int32_t>(t->textLen) - 1;
    int32_t last_parent = -1;
    int32_t parent;
    for (;;) {
        parent = suf->origin;
        if (is_explicit(*suf)) {
            // One probe finds the edge that the suffix runs along once it
            // grows by this symbol, or enters the leaf that takes its place.
            auto [slot, made] = xhashtable_find_or_insert(t->edgeHash, StEdgeKey{sym, parent}, next_slot(t));
            if (!made) {
                active.id = slot->value;
                break;
            }
            add_hashed_edge(t, i, leaf_last, parent, true);
        } else {
            StEdge& e = edge_at(t, active.id);
            if (symbol_at(t, int64_t{e.first} + (suf->last - suf->first) + 1) == sym) break;
            parent = st_split_edge(t, e, *suf);
            st_new_edge(t, i, leaf_last, parent, true);
        }
        // The root never takes a suffix link.
        if (last_parent > 0) node_at(t, last_parent).suffix_node = parent;
        last_parent = parent;
        if (suf->origin == 0) suf->first += 1;
        else suf->origin = node_at(t, suf->origin).suffix_node;
        active.id = -1;
        st_canonicalise(t, suf, active);
    }
    if (last_parent > 0) node_at(t, last_parent).suffix_node = parent;
    suf->last += 1;
    st_canonicalise(t, suf, active);
}

// A copy of the edge slots ordered by parent, then child, in the tree's
// arena; the caller releases the mark taken here.
StEdge* sorted_edge_copy(SuffixTree* t) {
    arena_mark(t->arena);
    StEdge* copy = arena_alloc_array<StEdge>(t->arena, t->edgeAlloc);
    std::copy(t->edges, t->edges + t->edgesUsed, copy);
    for (uint32_t i = static_cast<uint32_t>(t->edgesUsed); i < t->edgeAlloc; ++i)
        copy[i] = never_used_slot(static_cast<int32_t>(i));
    std::sort(copy, copy + t->edgeAlloc, [](const StEdge& a, const StEdge& b) {
        if (a.start_node != b.start_node) return a.start_node < b.start_node;
        return a.end_node < b.end_node;
    });
    return copy;
}

void write_edge_line(const SuffixTree* t, const StEdge& e, std::ostream& os) {
    oprintf(os, "E%-4d N%-4d N%-4d %-4d %-3d/%-3d %-5d %-4d     ", e.id, e.start_node, e.end_node,
            node_at(t, e.end_node).suffix_node, e.next_edge, e.prev_edge, e.first, e.last);
}

void write_label(const SuffixTree* t, const StEdge& e, std::ostream& os) {
    LODEX_CHECK_TEXT(kModule, "t->symbolFormatter", t->symbolFormatter != nullptr);
    int64_t end = std::min<int64_t>(e.last, int64_t{t->textLen} - 1);
    for (int64_t j = e.first; j <= end; ++j) {
        char buffer[kSymbolBufferSize] = {};
        symbol_at(t, j);  // bounds the formatter's read of text[j]
        t->symbolFormatter(t->text, static_cast<int32_t>(j), 1, buffer, kSymbolBufferSize - 1);
        buffer[kSymbolBufferSize - 1] = '\0';
        oprintf(os, "%s", buffer);
    }
}

constexpr const char* kDumpHeader = "  Id  Start End  Suf Nxt/Prv  1st  Last  String\n";

}  // namespace

SuffixTree* st_create(Arena* arena, const int32_t* text, uint32_t textLen, StSymbolFormatter formatter) {
    LODEX_CHECK_TEXT(kModule, "textLen", textLen != 0);
    LODEX_CHECK(kModule, textLen <= ST_MAX_TEXT_LEN);
    Arena* own = nullptr;
    if (!arena) arena = own = arena_create();
    auto* t = arena_alloc_array<SuffixTree>(arena, 1);
    t->arena = arena;
    t->ownArena = own;
    t->edgeHash = nullptr;
    const uint32_t slots = 2 * textLen;
    t->nodes = arena_alloc_array<StNode>(arena, slots);
    t->edges = arena_alloc_array<StEdge>(arena, slots);
    t->nodeCount = 1;
    t->edgeAlloc = slots;
    t->edgeCount = 0;
    t->edgesUsed = 0;
    // Slots and nodes are written as the build takes them, and those it
    // never takes are never touched (see never_used_slot).
    t->nodes[0] = StNode{-1, -1};
    t->text = text;
    t->textLen = textLen;
    t->symbolFormatter = formatter;

    const int32_t last = text[textLen - 1];
    for (uint32_t ii = 0; ii + 1 < textLen; ++ii) LODEX_CHECK_TEXT(kModule, "text[ii] != last", text[ii] != last);

    // Trees over machine code hold 1.3 to 1.6 edges a symbol: sized for
    // that from the start, the table is not rebuilt larger halfway through
    // (the size it would grow to is the same).
    t->edgeHash = xhashtable_create<StEdgeKey, int32_t>(textLen + textLen / 2, arena, StEdgeHash1{}, StEdgeHash2{},
                                                        StEdgeEquals{});
    StSuffix suf{0, 0, -1};
    ActiveEdge active;
    for (uint32_t i = 0; i < textLen; ++i) st_extend(t, &suf, active, static_cast<int32_t>(i));
    return t;
}

void st_destroy(SuffixTree* t) {
    if (t && t->ownArena) arena_destroy(t->ownArena);
}

const int32_t* st_text(const SuffixTree* t) {
    LODEX_CHECK_TEXT(kModule, "t", t != nullptr);
    return t->text;
}

uint32_t st_text_len(const SuffixTree* t) {
    LODEX_CHECK_TEXT(kModule, "t", t != nullptr);
    return t->textLen;
}

int32_t st_edge_start_node(const SuffixTree* t, int32_t eid) {
    LODEX_CHECK_TEXT(kModule, "t && eid >= 0 && eid < t->edgeAlloc",
                     t && eid >= 0 && static_cast<uint32_t>(eid) < t->edgeAlloc);
    return eid < t->edgesUsed ? t->edges[eid].start_node : never_used_slot(eid).start_node;
}

int32_t st_edge_end_node(const SuffixTree* t, int32_t eid) {
    LODEX_CHECK_TEXT(kModule, "t && eid >= 0 && eid < t->edgeAlloc",
                     t && eid >= 0 && static_cast<uint32_t>(eid) < t->edgeAlloc);
    return eid < t->edgesUsed ? t->edges[eid].end_node : never_used_slot(eid).end_node;
}

void st_node_iter_init(StNodeIter* ni, const SuffixTree* t) {
    LODEX_CHECK_TEXT(kModule, "t && ni", t && ni);
    ni->tree = t;
    ni->node = 0;
}

bool st_node_iter_valid(const StNodeIter* i) {
    LODEX_CHECK_TEXT(kModule, "i", i != nullptr);
    return i->node >= 0 && static_cast<uint32_t>(i->node) < i->tree->nodeCount;
}

void st_node_iter_next(StNodeIter* i) {
    LODEX_CHECK_TEXT(kModule, "i", i != nullptr);
    i->node += 1;
}

namespace {

void load_edge(StEdgeIter* ei) {
    if (ei->edge == -1) {
        ei->end_node = ei->first = ei->last = -1;
        return;
    }
    const StEdge* e = &edge_at(ei->tree, ei->edge);
    LODEX_CHECK_TEXT(kModule, "e", e != nullptr);
    LODEX_CHECK_TEXT(kModule, "e->start_node == ei->src_node", e->start_node == ei->src_node);
    ei->end_node = e->end_node;
    ei->first = e->first;
    ei->last = e->last;
    // A walk goes on at the child's children or at the next sibling; both
    // lie anywhere in the arrays, so both are fetched at once, not one
    // after the other. A leaf, known by its edge ending at the end marker,
    // has no children to go on at.
    const SuffixTree* t = ei->tree;
    if (static_cast<uint32_t>(e->last) != t->textLen - 1 && static_cast<uint32_t>(e->end_node) < t->nodeCount)
        __builtin_prefetch(&t->nodes[e->end_node]);
    if (e->next_edge != -1) __builtin_prefetch(&t->edges[e->next_edge]);
}

}  // namespace

void st_edge_iter_init(StEdgeIter* ei, const SuffixTree* t, int32_t node) {
    LODEX_CHECK_TEXT(kModule, "ei && t", ei && t);
    ei->tree = t;
    ei->src_node = node;
    ei->edge = node_at(t, node).first_edge;
    load_edge(ei);
}

bool st_edge_iter_valid(const StEdgeIter* i) {
    LODEX_CHECK_TEXT(kModule, "i", i != nullptr);
    return i->edge != -1;
}

void st_edge_iter_next(StEdgeIter* ei) {
    LODEX_CHECK_TEXT(kModule, "ei", ei != nullptr);
    const StEdge* e = &edge_at(ei->tree, ei->edge);
    LODEX_CHECK_TEXT(kModule, "e", e != nullptr);
    ei->edge = e->next_edge;
    load_edge(ei);
}

void st_print_stats(const SuffixTree* t, std::ostream& os) {
    oprintf(os, " textlen=%d, edges=%d, nodes=%d\n", static_cast<int>(t->textLen), t->edgeCount,
            static_cast<int>(t->nodeCount));
    xhashtable_print_stats(t->edgeHash, os);
}

void st_print_stats(const SuffixTree* t) { st_print_stats(t, std::cerr); }

void st_dump(SuffixTree* t, std::ostream& os) {
    const StEdge* sorted = sorted_edge_copy(t);
    os << kDumpHeader;
    for (uint32_t i = 0; i < t->edgeAlloc; ++i) {
        const StEdge& e = sorted[i];
        if (e.start_node == -1) continue;
        write_edge_line(t, e, os);
        write_label(t, e, os);
        os << "\n";
    }
    arena_release(t->arena);
}

void st_dump(SuffixTree* t) { st_dump(t, std::cout); }

void st_dump_graph(SuffixTree* t, std::ostream& os) {
    const StEdge* sorted = sorted_edge_copy(t);
    os << "graph: {\ndisplay_edge_labels:yes\n";
    os << "node:{ title:\"N0\" label:\" \"}\n";
    for (uint32_t i = 0; i < t->edgeAlloc; ++i) {
        const StEdge& e = sorted[i];
        if (e.start_node == -1) continue;
        oprintf(os, "node:{ title:\"N%d\" label:\"", e.end_node);
        write_label(t, e, os);
        os << "\"}\n";
        oprintf(os, "edge:{sourcename:\"N%d\" targetname:\"N%d\"}\n", e.start_node, e.end_node);
    }
    os << "}\n";
    arena_release(t->arena);
}

void st_dump_nodes(const SuffixTree* t, std::ostream& os) {
    os << kDumpHeader;
    for (uint32_t n = 0; n < t->nodeCount; ++n) {
        for (int32_t id = node_at(t, n).first_edge; id != -1; id = edge_at(t, id).next_edge) {
            write_edge_line(t, edge_at(t, id), os);
            os << "\n";
        }
    }
}

}  // namespace lodex
