/*
 * Exercises the suffix tree by building it over small integer texts and comparing its nodes,
 * edges, printed output and argument checks with known answers. One fixture supplies the arena the
 * trees are built in, and a derived one adds a ready tree over 1 2 1 2 9, whose shape is worked
 * out by hand. Helpers copy child lists out of the edge iterator and turn node and edge ids into
 * path labels, so dumps can be compared without fixing how ids are numbered. For generated texts a
 * brute-force checker walks the whole tree and compares it with direct counts over the text. The
 * last symbol of a text is its end marker and must occur nowhere else in it.
 */
#include "util/suffixtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "support/expect_check.h"

namespace lodex {
namespace {

constexpr const char* kModule = "util/suffixtree";

// Symbol formatter for the dumps. The snprintf bound counts the terminating null, so up to size
// characters are written and the buffer needs room for size + 1.
void decimal(const int32_t* text, int32_t index, int32_t, char* buffer, size_t size) {
    std::snprintf(buffer, size + 1, "%d", text[index]);
}

// A copy of one position of the edge iterator. Both first and last are indices into the text and
// last is inclusive, so the label has last - first + 1 symbols.
struct Child {
    int32_t edge;
    int32_t end_node;
    int32_t first;
    int32_t last;
};

// A node's children as the edge iterator lists them.
std::vector<Child> children(const SuffixTree* t, int32_t node) {
    std::vector<Child> out;
    StEdgeIter it;
    for (st_edge_iter_init(&it, t, node); st_edge_iter_valid(&it); st_edge_iter_next(&it))
        out.push_back({it.edge, it.end_node, it.first, it.last});
    return out;
}

// Node and edge ids are the tree's own: a text that names them is compared
// with each node named by its path label ("n:12", the root "n:") and each
// edge by its lower node's label ("e:12").
std::map<int32_t, std::string> path_labels(const SuffixTree* t) {
    // The root is node 0 and has the empty label. A node gets its label before it is put on the
    // work list, so the lookup of a parent's label below finds it finished.
    std::map<int32_t, std::string> label{{0, ""}};
    std::vector<int32_t> todo{0};
    while (!todo.empty()) {
        const int32_t node = todo.back();
        todo.pop_back();
        for (const Child& c : children(t, node)) {
            std::string l = label[node];
            // Symbols are joined without a separator, so labels are unambiguous only when symbols
            // are single digits: 1 2 and 12 would both give "12".
            for (int32_t i = c.first; i <= c.last; ++i) l += std::to_string(t->text[i]);
            label[c.end_node] = l;
            todo.push_back(c.end_node);
        }
    }
    return label;
}

// A dump's edge rows ("E0 N0 N3 5 -1 /1 0 1 12": edge, its nodes, the
// lower node's suffix node, the next and previous edge, the label's first
// and last index, the label) with the ids named as above, one space apart.
std::string named_edge_rows(const SuffixTree* t, const std::string& dump) {
    const std::map<int32_t, std::string> label = path_labels(t);
    // A negative id means there is no such node or edge and stays "-1". For other ids, at() throws
    // if a dump names a node the walk from the root did not reach.
    auto node = [&](int32_t id) { return id < 0 ? std::string("-1") : "n:" + label.at(id); };
    auto edge = [&](int32_t id) { return id < 0 ? std::string("-1") : "e:" + label.at(st_edge_end_node(t, id)); };
    std::istringstream in(dump);
    std::string line, out;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // Reading word by word drops the column padding, which is how the rebuilt rows come to
        // have one space between fields.
        std::istringstream words(line);
        std::string e, start, end, suffix, next, prev, first, last, text;
        words >> e >> start >> end >> suffix >> next >> prev >> first >> last;
        words >> text;  // empty in the node dump
        // The first character of the edge, start, end and previous-edge words is a letter or slash
        // and is cut off before the number is parsed; the suffix node and next edge are bare
        // numbers.
        out += edge(std::stoi(e.substr(1))) + " " + node(std::stoi(start.substr(1))) + " " +
               node(std::stoi(end.substr(1))) + " " + node(std::stoi(suffix)) + " " + edge(std::stoi(next)) + " /" +
               edge(std::stoi(prev.substr(1))) + " " + first + " " + last + (text.empty() ? "" : " " + text) + "\n";
    }
    return out;
}

class SuffixTreeTest : public ::testing::Test {
protected:
    // Declared before the arena because members are initialized in order and the arena is created
    // from the pool. The destructor body ends the arena while the pool still exists.
    ArenaPool pool;
    Arena* arena = arena_create(pool);
    ~SuffixTreeTest() override { arena_destroy(arena); }
};

TEST_F(SuffixTreeTest, TextOfOnlyTheEndMarkerIsOneLeaf) {
    const int32_t text[] = {42};
    SuffixTree* t = st_create(arena, text, 1, nullptr);
    // The smallest legal text gives the root and one leaf, with a single edge labelled by
    // text[0..0].
    EXPECT_EQ(t->nodeCount, 2u);
    EXPECT_EQ(t->edgeCount, 1);
    auto root = children(t, 0);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(st_edge_start_node(t, root[0].edge), 0);
    EXPECT_EQ(st_edge_end_node(t, root[0].edge), root[0].end_node);
    EXPECT_TRUE(children(t, root[0].end_node).empty());
    EXPECT_EQ(root[0].first, 0);
    EXPECT_EQ(root[0].last, 0);
    // This compares pointers, not contents: the tree refers to the caller's array, so the array
    // has to outlive the tree.
    EXPECT_EQ(st_text(t), text);
    EXPECT_EQ(st_text_len(t), 1u);
}

// 1 2 1 2 9: the root, the nodes for "1 2" and "2", and five leaves.
class RepeatedPairTree : public SuffixTreeTest {
protected:
    // Must stay ahead of the tree, whose initializer reads this array and keeps pointing to it.
    const int32_t text[5] = {1, 2, 1, 2, 9};
    SuffixTree* t = st_create(arena, text, 5, &decimal);
};

TEST_F(RepeatedPairTree, HasTheShapeChildOrderAndSuffixLinksOfItsConstruction) {
    // Five leaves for five suffixes, two inner nodes and the root make 8 nodes; each node but the
    // root has one edge above it, hence 7 edges.
    EXPECT_EQ(t->nodeCount, 8u);
    EXPECT_EQ(t->edgeCount, 7);
    EXPECT_GE(t->edgeAlloc, 7u);
    EXPECT_EQ(t->edgesUsed, 7);

    // Root: the leaf for 9, the node for "2", the node for "1 2"; newest first.
    auto root = children(t, 0);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].first, 4);
    EXPECT_EQ(root[0].last, 4);
    EXPECT_TRUE(children(t, root[0].end_node).empty());
    // Inner edges are labelled with the first occurrence in the text: "2" is text[1..1], and "1 2"
    // below is text[0..1].
    EXPECT_EQ(root[1].first, 1);
    EXPECT_EQ(root[1].last, 1);
    EXPECT_EQ(root[2].first, 0);
    EXPECT_EQ(root[2].last, 1);
    const int32_t two = root[1].end_node;
    const int32_t one_two = root[2].end_node;

    // Leaves are listed by the suffixes they stand for: depth d is suffix 5 - d.
    auto leaf_starts = [&](int32_t node, int32_t node_depth) {
        std::vector<int32_t> starts;
        for (const Child& c : children(t, node)) {
            EXPECT_TRUE(children(t, c.end_node).empty());
            EXPECT_EQ(c.last, 4);
            starts.push_back(5 - (node_depth + c.last - c.first + 1));
        }
        return starts;
    };
    // Below "1 2", at depth 2, the edge 4..4 gives 5 - (2 + 1) = 2 and the edge 2..4 gives 5 - (2
    // + 3) = 0. The newer leaf comes first, so the later suffix leads.
    EXPECT_EQ(leaf_starts(one_two, 2), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(leaf_starts(two, 1), (std::vector<int32_t>{3, 1}));

    // A suffix link leads to the node whose label lacks the first symbol: "2" leads to the root
    // and "1 2" to "2". The root and the leaves have none, shown as -1.
    EXPECT_EQ(t->nodes[two].suffix_node, 0);
    EXPECT_EQ(t->nodes[one_two].suffix_node, two);
    EXPECT_EQ(t->nodes[0].suffix_node, -1);
    for (const Child& c : children(t, two)) EXPECT_EQ(t->nodes[c.end_node].suffix_node, -1);
}

// The expected text depends on the table's size and on where keys land, so a change to the hash,
// the initial slots or the order of insertion can alter it. The load is 7 / 16 = 43.75 %, printed
// as 43.8.
TEST_F(RepeatedPairTree, PrintsItsCountsAndTheEdgeTableStatistics) {
    std::ostringstream os;
    st_print_stats(t, os);
    // 12 probe sequences, each ending at its first slot: seven searches from
    // an explicit suffix, three of which enter the missing leaf in the same
    // probe; four edges entered after splits (two leaves, two lower halves);
    // one search of a canonical step. A split keeps its edge's entry, and
    // the edge a phase or a canonical step has found is not searched again.
    EXPECT_EQ(os.str(),
              " textlen=5, edges=7, nodes=8\n"
              " 7 entries (7 valid) of 16 slots (43.8% full)\n"
              " 12 probes in 12 accesses (avg 1.0 p/a)\n");
}

// The rows of a text, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The edge and node ids of a dump's rows, in the order the rows give them.
std::vector<std::pair<int32_t, int32_t>> row_ids(const std::string& dump) {
    std::vector<std::pair<int32_t, int32_t>> ids;
    std::istringstream in(dump);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string e, start;
        words >> e >> start;
        // Only the first two words count here: a row beginning "E0 N3" gives the pair (0, 3).
        ids.emplace_back(std::stoi(e.substr(1)), std::stoi(start.substr(1)));
    }
    return ids;
}

TEST_F(RepeatedPairTree, DumpsListTheEdgesByParentThenChild) {
    const std::string header = "  Id  Start End  Suf Nxt/Prv  1st  Last  String\n";
    // Every edge once: its nodes, the suffix node, the neighbours in its
    // parent's list, its label.
    const std::vector<std::string> rows = {
        "e:12 n: n:12 n:2 -1 /e:2 0 1 12",          "e:2 n: n:2 n: e:12 /e:9 1 1 2",
        "e:9 n: n:9 -1 e:2 /-1 4 4 9",               "e:12129 n:12 n:12129 -1 -1 /e:129 2 4 129",
        "e:129 n:12 n:129 -1 e:12129 /-1 4 4 9",     "e:2129 n:2 n:2129 -1 -1 /e:29 2 4 129",
        "e:29 n:2 n:29 -1 e:2129 /-1 4 4 9",
    };
    auto without_labels = [](std::vector<std::string> lines) {
        // The label is the last word of a row, so cutting at the last blank leaves the row as the
        // node dump has it.
        for (std::string& l : lines) l = l.substr(0, l.rfind(' '));
        return lines;
    };
    // Taken before the dumps and compared after them: whatever they allocate in the arena has to
    // be given back.
    size_t usage = arena->usage;
    std::ostringstream table;
    st_dump(t, table);
    EXPECT_TRUE(table.str().starts_with(header)) << table.str();
    std::vector<std::string> want = rows;
    // Both sides are sorted because the row order follows node ids, which the expected rows leave
    // open; the order itself is checked separately below.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted_lines(named_edge_rows(t, table.str())), want) << table.str();
    // By parent, then by child.
    std::vector<std::pair<int32_t, int32_t>> order;
    // Pairs of parent and child id compare by parent first, so a sorted sequence is exactly the
    // promised row order.
    for (const auto& [edge, start] : row_ids(table.str())) order.emplace_back(start, st_edge_end_node(t, edge));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << table.str();
    EXPECT_EQ(arena->usage, usage);

    std::ostringstream graph;
    st_dump_graph(t, graph);
    const std::string g = graph.str();
    EXPECT_TRUE(g.starts_with("graph: {\ndisplay_edge_labels:yes\nnode:{ title:\"N0\" label:\" \"}\n")) << g;
    EXPECT_TRUE(g.ends_with("}\n}\n")) << g;
    // Each node but the root with its label, after it the edge from its parent.
    const std::map<int32_t, std::string> label = path_labels(t);
    std::string pairs;
    for (const auto& [node, path] : label) {
        if (node == 0) continue;
        int32_t parent = -1;
        std::string edge_label;
        // The parent is found by searching the children of each node. In a tree just one edge ends
        // at the node, so the loops set the parent and label once.
        for (const auto& [p, _] : label)
            for (const Child& c : children(t, p))
                if (c.end_node == node) {
                    parent = p;
                    for (int32_t i = c.first; i <= c.last; ++i) edge_label += std::to_string(text[i]);
                }
        pairs += "node:{ title:\"N" + std::to_string(node) + "\" label:\"" + edge_label + "\"}\nedge:{sourcename:\"N" +
                 std::to_string(parent) + "\" targetname:\"N" + std::to_string(node) + "\"}\n";
        EXPECT_NE(g.find("node:{ title:\"N" + std::to_string(node) + "\" label:\"" + edge_label +
                         "\"}\nedge:{sourcename:\"N" + std::to_string(parent) + "\" targetname:\"N" +
                         std::to_string(node) + "\"}\n"),
                  std::string::npos)
            << "n:" << path << "\n" << g;
    }
    // Together with the searches above this rules out extra output without fixing the order of
    // nodes: the heading, one block per node and the two characters of the closing "}\n" must
    // account for the full length.
    EXPECT_EQ(g.size(), std::string("graph: {\ndisplay_edge_labels:yes\nnode:{ title:\"N0\" label:\" \"}\n").size() +
                            pairs.size() + 2)
        << g;
    EXPECT_EQ(arena->usage, usage);

    // The node dump: the same rows without the labels, each parent's edges
    // in the order its list holds them.
    std::ostringstream nodes;
    st_dump_nodes(t, nodes);
    EXPECT_TRUE(nodes.str().starts_with(header)) << nodes.str();
    EXPECT_EQ(sorted_lines(named_edge_rows(t, nodes.str())), without_labels(want)) << nodes.str();
    std::map<int32_t, std::vector<int32_t>> listed;
    // Rows are appended in dump order, so each parent's edges can be compared directly with what
    // the iterator yields. Leaves have no rows and do not appear in the map.
    for (const auto& [edge, start] : row_ids(nodes.str())) listed[start].push_back(edge);
    for (const auto& [parent, edges] : listed) {
        std::vector<int32_t> held;
        for (const Child& c : children(t, parent)) held.push_back(c.edge);
        EXPECT_EQ(edges, held) << "node " << parent;
    }
}

TEST_F(RepeatedPairTree, AccessorsAndIteratorsCheckTheirArguments) {
    // Children are listed newest first, so the last one is the oldest edge, the one to "1 2".
    const Child one_two = children(t, 0).back();
    EXPECT_EQ(st_edge_start_node(t, one_two.edge), 0);
    EXPECT_EQ(st_edge_end_node(t, one_two.edge), one_two.end_node);
    const int32_t slots = static_cast<int32_t>(t->edgeAlloc);
    // Guarantees that the slot slots - 1 is unused; without this the two expectations below could
    // look at a real edge.
    ASSERT_LT(t->edgesUsed, slots);
    EXPECT_EQ(st_edge_end_node(t, slots - 1), ST_FILL);  // never used: the fill value
    EXPECT_EQ(st_edge_start_node(t, slots - 1), -1);
    // The condition the next three failures must report: an index equal to the capacity, a
    // negative index and a null tree each break a different part of it.
    const char* bound = "t && eid >= 0 && eid < t->edgeAlloc";
    testing::expect_check_failure([&] { st_edge_end_node(t, slots); }, bound, kModule);
    testing::expect_check_failure([&] { st_edge_start_node(t, -1); }, bound, kModule);
    testing::expect_check_failure([&] { st_edge_end_node(nullptr, 0); }, bound, kModule);
    testing::expect_check_failure([&] { st_text(nullptr); }, "t", kModule);
    testing::expect_check_failure([&] { st_text_len(nullptr); }, "t", kModule);

    std::vector<int32_t> visited;
    StNodeIter ni;
    for (st_node_iter_init(&ni, t); st_node_iter_valid(&ni); st_node_iter_next(&ni)) visited.push_back(ni.node);
    // The test asks only that ids 0 to 7 each turn up once, so the order in which the iterator
    // gives them does not matter.
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7})) << "every node once";
    testing::expect_check_failure([&] { st_node_iter_init(nullptr, t); }, "t && ni", kModule);
    testing::expect_check_failure([&] { st_node_iter_init(&ni, nullptr); }, "t && ni", kModule);
    testing::expect_check_failure([&] { st_node_iter_valid(nullptr); }, "i", kModule);

    StEdgeIter leaf;
    // The newest child of the root is the leaf for 9. An iterator started on a leaf is accepted
    // but is invalid at once, with -1 in its fields.
    st_edge_iter_init(&leaf, t, children(t, 0).front().end_node);
    EXPECT_FALSE(st_edge_iter_valid(&leaf));
    EXPECT_EQ(leaf.edge, -1);
    EXPECT_EQ(leaf.end_node, -1);
    EXPECT_EQ(leaf.first, -1);
    EXPECT_EQ(leaf.last, -1);
    // Stepping an iterator that is already at its end fails, since its edge is -1; loops must test
    // validity before they step.
    testing::expect_check_failure([&] { st_edge_iter_next(&leaf); }, "n >= 0 && n < t->edgeAlloc", kModule);
    // Node ids run from 0 to nodeCount - 1, so this is the first one out of range.
    const int32_t past_the_nodes = static_cast<int32_t>(t->nodeCount);
    testing::expect_check_failure([&] { st_edge_iter_init(&leaf, t, past_the_nodes); }, "n >= 0 && n < t->nodeCount",
                                  kModule);
    testing::expect_check_failure([&] { st_edge_iter_init(nullptr, t, 0); }, "ei && t", kModule);
    testing::expect_check_failure([&] { st_edge_iter_next(nullptr); }, "ei", kModule);
}

TEST_F(SuffixTreeTest, CreationChecksTheTextAndTheEndMarker) {
    // The last symbol, 3, also stands at index 0. A unique marker keeps any suffix from being a
    // prefix of another, which is what gives each suffix its own leaf.
    const int32_t repeated_marker[] = {3, 1, 2, 3};
    testing::expect_check_failure([&] { st_create(arena, repeated_marker, 4, nullptr); }, "text[ii] != last",
                                  kModule);
    testing::expect_check_failure([&] { st_create(arena, repeated_marker, 0, nullptr); }, "textLen", kModule);
    const int32_t text[] = {1, 1, 2};
    // A tree may be built without a formatter; only a dump, which has to print symbols, insists on
    // one.
    SuffixTree* plain = st_create(arena, text, 3, nullptr);
    std::ostringstream os;
    testing::expect_check_failure([&] { st_dump(plain, os); }, "t->symbolFormatter", kModule);
}

TEST_F(SuffixTreeTest, TreeInACallersArenaLeavesItAloneOnDestroy) {
    const int32_t text[] = {5, 5, 5, 5, 6};
    SuffixTree* t = st_create(arena, text, 5, nullptr);
    EXPECT_EQ(t->ownArena, nullptr);
    EXPECT_EQ(t->arena, arena);
    // Destroying a tree that lives in a caller's arena must leave the usage as it is: the memory
    // stays the arena's until its owner releases it.
    size_t usage = arena->usage;
    st_destroy(t);
    EXPECT_EQ(arena->usage, usage);
    arena_check(arena);

    // With no arena given, the tree creates one, records it in both fields and takes it down when
    // destroyed.
    SuffixTree* owning = st_create(nullptr, text, 5, nullptr);
    Arena* own = owning->ownArena;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(owning->arena, own);
    arena_check(own);
    st_destroy(owning);
    EXPECT_EQ(own->magic, 0u);
}

// Everything the compressor's walk relies on, checked by brute force over
// the text: every node's path label, the leaves below it, the suffix links,
// and every substring's place in the tree.
void check_tree_against_text(const SuffixTree* t, const std::vector<int32_t>& text, bool all_substrings) {
    const int32_t n = static_cast<int32_t>(text.size());
    // The ASSERT macros return from this helper only, so a caller that goes on afterwards has to
    // ask for a fatal failure itself.
    ASSERT_EQ(t->textLen, text.size());
    ASSERT_EQ(t->edgeCount, static_cast<int32_t>(t->nodeCount) - 1);
    // A text of n symbols has n leaves, and since inner nodes branch there are at most n - 1 of
    // them, root included, once n is 2 or more; a single symbol gives 2 nodes, which still meets
    // the bound.
    ASSERT_LE(t->nodeCount, 2 * t->textLen);
    ASSERT_EQ(xhashtable_count(t->edgeHash), static_cast<uint32_t>(t->edgeCount));

    // Counts matches at each start, overlapping ones included: 1 1 occurs twice in 1 1 1. Callers
    // pass at least one symbol.
    auto occurrences = [&](const std::vector<int32_t>& s) {
        int count = 0;
        for (int32_t i = 0; i + static_cast<int32_t>(s.size()) <= n; ++i)
            if (std::equal(s.begin(), s.end(), text.begin() + i)) ++count;
        return count;
    };

    std::vector<std::vector<int32_t>> label(t->nodeCount);
    std::vector<int> leaves(t->nodeCount, 0);
    std::vector<bool> reached(t->nodeCount, false);
    std::set<int32_t> leaf_starts;
    // Depth first; parents are finished after their children.
    std::vector<std::pair<int32_t, bool>> stack{{0, false}};
    reached[0] = true;
    int edges_seen = 0;
    while (!stack.empty()) {
        auto [node, done] = stack.back();
        stack.pop_back();
        auto kids = children(t, node);
        // On the second visit the children have their totals, so a leaf counts as 1 and an inner
        // node as the sum of its children.
        if (done) {
            if (kids.empty()) leaves[node] = 1;
            for (const Child& c : kids) leaves[node] += leaves[c.end_node];
            continue;
        }
        // Pushed before the children so that it is popped after them and everything below them.
        stack.push_back({node, true});
        std::set<int32_t> first_symbols;
        // An inner node with one child should have been merged into its edge. The root is exempt
        // because a text of only the marker gives it a single child.
        if (node != 0 && !kids.empty()) {
            ASSERT_GE(kids.size(), 2u) << "internal node " << node;
        }
        for (const Child& c : kids) {
            ++edges_seen;
            ASSERT_GE(c.end_node, 0);
            ASSERT_LT(c.end_node, static_cast<int32_t>(t->nodeCount));
            ASSERT_FALSE(reached[c.end_node]) << "node reached twice";
            reached[c.end_node] = true;
            ASSERT_LE(c.first, c.last);
            // Siblings must differ in their first symbol, because the hash finds an edge by that
            // symbol and its start node alone.
            ASSERT_TRUE(first_symbols.insert(text[c.first]).second) << "two children start alike";
            ASSERT_EQ(st_edge_start_node(t, c.edge), node);
            ASSERT_EQ(st_edge_end_node(t, c.edge), c.end_node);
            auto* slot = xhashtable_find(t->edgeHash, StEdgeKey{text[c.first], node});
            ASSERT_NE(slot, nullptr);
            ASSERT_EQ(slot->value, c.edge);
            label[c.end_node] = label[node];
            label[c.end_node].insert(label[c.end_node].end(), text.begin() + c.first, text.begin() + c.last + 1);
            if (children(t, c.end_node).empty()) {
                ASSERT_EQ(c.last, n - 1);
                int32_t depth = static_cast<int32_t>(label[c.end_node].size());
                // A leaf at depth d stands for the suffix starting at n - d. The insertion fails
                // if two leaves claim the same suffix.
                ASSERT_TRUE(leaf_starts.insert(n - depth).second);
                ASSERT_EQ(c.last - depth + 1, n - depth);
                ASSERT_TRUE(std::equal(label[c.end_node].begin(), label[c.end_node].end(), text.begin() + (n - depth)));
                ASSERT_EQ(t->nodes[c.end_node].suffix_node, -1);
            }
            stack.push_back({c.end_node, false});
        }
    }
    ASSERT_EQ(edges_seen, t->edgeCount);
    ASSERT_EQ(static_cast<int32_t>(leaf_starts.size()), n);  // one leaf per suffix

    std::map<std::vector<int32_t>, int32_t> node_of_label;
    for (uint32_t v = 1; v < t->nodeCount; ++v) {
        ASSERT_TRUE(reached[v]);
        if (leaves[v] == 1 && children(t, static_cast<int32_t>(v)).empty()) continue;
        // Each leaf below a node is one place where its label starts: "1 2" in 1 2 1 2 9 occurs at
        // 0 and 2 and has two leaves. Leaves were skipped above, so the map holds inner nodes
        // only.
        ASSERT_EQ(occurrences(label[v]), leaves[v]) << "node " << v;
        node_of_label[label[v]] = static_cast<int32_t>(v);
    }
    for (const auto& [text_label, v] : node_of_label) {
        // Dropping the first symbol is always possible, since edges below the root carry at least
        // one symbol.
        std::vector<int32_t> rest(text_label.begin() + 1, text_label.end());
        int32_t link = t->nodes[v].suffix_node;
        if (rest.empty()) {
            ASSERT_EQ(link, 0) << "node " << v;
        } else {
            ASSERT_TRUE(node_of_label.count(rest)) << "node " << v;
            ASSERT_EQ(link, node_of_label[rest]) << "node " << v;
        }
    }

    // Follows s from the root; gives the node at or below its end.
    auto locus = [&](const std::vector<int32_t>& s) {
        int32_t node = 0;
        size_t matched = 0;
        while (matched < s.size()) {
            const Child* next = nullptr;
            // Kept in a named variable because next points into it until the step is finished.
            auto kids = children(t, node);
            for (const Child& c : kids)
                if (text[c.first] == s[matched]) next = &c;
            if (!next) return -1;
            // The string may end inside an edge; the lower node then stands for it. In 1 2 1 2 9
            // the string "1" stops within the edge 0..1 and gives the node "1 2", whose two leaves
            // match its two occurrences.
            for (int32_t j = next->first; j <= next->last && matched < s.size(); ++j, ++matched)
                if (text[j] != s[matched]) return -1;
            node = next->end_node;
        }
        return node;
    };
    // In sampling mode only each seventh start is tried, with lengths up to 12, because each
    // substring costs a scan of the whole text.
    int32_t longest = all_substrings ? n : std::min(n, 12);
    for (int32_t i = 0; i < n; ++i) {
        if (!all_substrings && i % 7 != 0) continue;
        for (int32_t len = 1; i + len <= n && len <= longest; ++len) {
            std::vector<int32_t> s(text.begin() + i, text.begin() + i + len);
            int32_t node = locus(s);
            ASSERT_GE(node, 0) << "substring at " << i << " of length " << len << " not in the tree";
            int count = occurrences(s);
            ASSERT_EQ(leaves[node], count) << "substring at " << i << " of length " << len;
            // A repeated substring has to end at or above an inner node, since a leaf marks a
            // single place in the text.
            if (count >= 2) {
                ASSERT_FALSE(children(t, node).empty());
            }
        }
    }
}

TEST_F(SuffixTreeTest, RandomTextsOverSmallAlphabetsMatchBruteForce) {
    // A fixed seed makes the same texts come up on each run, so a reported round can be repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 400; ++round) {
        int32_t alphabet = 1 + static_cast<int32_t>(rng() % 4);
        int32_t length = 1 + static_cast<int32_t>(rng() % 50);
        std::vector<int32_t> text;
        // Symbols lie in 0 to alphabet - 1, which leaves the value alphabet free as the marker.
        // With length 1 the loop adds nothing and the text is the marker alone.
        for (int32_t i = 0; i + 1 < length; ++i) text.push_back(static_cast<int32_t>(rng() % alphabet));
        text.push_back(alphabet);  // the end marker
        arena_mark(arena);
        SuffixTree* t = st_create(arena, text.data(), static_cast<uint32_t>(text.size()), nullptr);
        check_tree_against_text(t, text, true);
        // Pairs with the mark above in each round, even after a failed check, as the failure is
        // looked at only afterwards.
        arena_release(arena);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

TEST_F(SuffixTreeTest, MachineCodeLikeTextMatchesBruteForce) {
    // Bytes drawn from a few instruction-like patterns, then the marker no byte equals.
    const std::vector<std::vector<int32_t>> patterns{
        {0x3C, 0x40}, {0x30, 0x41}, {0xB0, 0x12, 0x00, 0x44}, {0x0F, 0x4E}, {0x82, 0x93, 0x02, 0x02, 0x34, 0x12}};
    std::mt19937 rng(99);
    std::vector<int32_t> text;
    // Whole patterns are appended, so the text ends up with 3000 to 3005 symbols before the
    // marker.
    while (text.size() < 3000) {
        const auto& p = patterns[rng() % patterns.size()];
        text.insert(text.end(), p.begin(), p.end());
    }
    text.push_back(0x10000);
    SuffixTree* t = st_create(arena, text.data(), static_cast<uint32_t>(text.size()), nullptr);
    // Sampled, because more than 3000 symbols have over 4.5 million substrings; the walk over
    // nodes, leaves and suffix links is still complete.
    check_tree_against_text(t, text, false);
}

}  // namespace
}  // namespace lodex
