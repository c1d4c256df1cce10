#pragma once

#include <memory>

namespace velmora {

class MainBlock;
class UnconfirmedTransaction;

// A record as a peer receives it: encoded as its message, decoded and converted back, as every receiving node
// does. The wire form loses some distinctions: an empty nullable text (a transfer's recipient or data, a token
// operation's recipient) arrives absent, a decimal arrives with the scale of its plain text (1E+2 as 100), and
// text that is not UTF-8 arrives with replacement characters. A string longer than the wire's bound, or a
// decimal the reader refuses, does not arrive at all. Stateless; safe on any thread.
class WireForm {
public:
    // Gives uTx the fields of its wire form when the two differ only where the hash input cannot tell them
    // apart, so that this node judges and pools what its peers will judge. ValidationException otherwise:
    // "Transaction cannot travel to peers: " and the decoding error, or "its <field> would change on the wire".
    // The id stays.
    static void normalise(UnconfirmedTransaction& uTx);

    // The proposal as its peers decode it. DecodingException (or the conversion's error) when it does not
    // decode.
    static std::shared_ptr<MainBlock> asReceived(const MainBlock& proposal);
};

}  // namespace velmora
