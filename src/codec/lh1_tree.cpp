// The -lh1- decoder's adaptive code tree.
#include "codec/lh1_tree.h"

#include <cstring>

namespace arclha {
namespace {

// Halves the leaves' weights (rounding up, so that none becomes 0) and builds the tree
// anew from them: pairs joined in order, each inner node placed after every node that
// weighs no more than it, which keeps the list in order of weight.
void RebuildTree(Lh1Tree& tree) {
    uint16_t* const weight = tree.weight;
    uint16_t* const child = tree.child;
    uint32_t leaves = 0;
    for (uint32_t i = 0; i < kLh1Nodes; ++i) {
        if (child[i] >= kLh1Nodes) {
            weight[leaves] = static_cast<uint16_t>((weight[i] + 1) / 2);
            child[leaves] = child[i];
            ++leaves;
        }
    }
    for (uint32_t first = 0, node = kLh1Symbols; node < kLh1Nodes; first += 2, ++node) {
        const uint32_t joined = weight[first] + weight[first + 1];
        uint32_t at = node;
        while (weight[at - 1] > joined) --at;  // stops above first + 1, lighter than joined
        std::memmove(weight + at + 1, weight + at, (node - at) * sizeof *weight);
        std::memmove(child + at + 1, child + at, (node - at) * sizeof *child);
        weight[at] = static_cast<uint16_t>(joined);
        child[at] = static_cast<uint16_t>(first);
    }
    for (uint32_t i = 0; i < kLh1Nodes; ++i) {
        const uint32_t below = child[i];
        tree.parent[below] = static_cast<uint16_t>(i);
        if (below < kLh1Nodes) tree.parent[below + 1] = static_cast<uint16_t>(i);
    }
    tree.parent[kLh1Root] = 0;
}

}  // namespace

void StartTree(Lh1Tree& tree) {
    for (uint32_t i = 0; i < kLh1Symbols; ++i) {
        tree.weight[i] = 1;
        tree.child[i] = static_cast<uint16_t>(kLh1Nodes + i);
        tree.parent[kLh1Nodes + i] = static_cast<uint16_t>(i);
    }
    // The inner nodes join the nodes in pairs, in order: each weighs at least as much as
    // the one before.
    for (uint32_t first = 0, node = kLh1Symbols; node < kLh1Nodes; first += 2, ++node) {
        tree.weight[node] = static_cast<uint16_t>(tree.weight[first] + tree.weight[first + 1]);
        tree.child[node] = static_cast<uint16_t>(first);
        tree.parent[first] = static_cast<uint16_t>(node);
        tree.parent[first + 1] = static_cast<uint16_t>(node);
    }
    tree.weight[kLh1Nodes] = 0xFFFF;
    tree.parent[kLh1Root] = 0;
}

// Counted from the leaf up, so that a node that trades places takes its new place before
// its parent is counted; most steps need no trade.
void CountSymbol(Lh1Tree& tree, uint32_t symbol) {
    if (tree.weight[kLh1Root] == kLh1RebuildWeight) RebuildTree(tree);
    uint16_t* const weight = tree.weight;
    uint16_t* const child = tree.child;
    uint16_t* const parent = tree.parent;
    uint32_t node = parent[kLh1Nodes + symbol];
    do {
        const uint32_t raised = weight[node] + 1u;
        if (raised > weight[node + 1]) {
            uint32_t last = node + 1;
            while (raised > weight[last + 1]) ++last;
            weight[node] = weight[last];
            weight[last] = static_cast<uint16_t>(raised);
            const uint32_t mine = child[node];
            const uint32_t theirs = child[last];
            child[last] = static_cast<uint16_t>(mine);
            child[node] = static_cast<uint16_t>(theirs);
            parent[mine] = static_cast<uint16_t>(last);
            if (mine < kLh1Nodes) parent[mine + 1] = static_cast<uint16_t>(last);
            parent[theirs] = static_cast<uint16_t>(node);
            if (theirs < kLh1Nodes) parent[theirs + 1] = static_cast<uint16_t>(node);
            node = last;
        } else {
            weight[node] = static_cast<uint16_t>(raised);
        }
        node = parent[node];
    } while (node != 0);  // the root's parent; the lightest node, at 0, is always a leaf
}

}  // namespace arclha
