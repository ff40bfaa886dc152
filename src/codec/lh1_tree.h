// The -lh1- decoder's adaptive code tree: a Huffman tree kept as its node list in order of
// weight (the sibling property), the root last. Decoding walks it from the root, a bit a
// level (bit 0 the first child, 1 the second); each symbol decoded is then counted.
#pragma once

#include <cstdint>

#include "codec/lh1_decoder.h"

namespace arclha {

// The tree before the first symbol: every symbol weighs 1, and the nodes are joined in
// pairs in order.
void StartTree(Lh1Tree& tree);

// Counts one more of `symbol`: its leaf and every node above it weigh one more, a node
// that passes the node after it first trading places with the last node of its old weight.
// When the root has reached kLh1RebuildWeight the tree is first built anew from the
// leaves' weights halved.
void CountSymbol(Lh1Tree& tree, uint32_t symbol);

}  // namespace arclha
