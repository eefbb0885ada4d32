// SHA-256 against the published test vectors, whole and fed in pieces that straddle the 64-byte blocks and
// the 56-byte point where the length no longer fits in the last block.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Views the string's chars as the unsigned bytes the hash functions take.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
    struct Case {
        std::string message;
        const char* hex;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Hashes the whole message in one call first. The size in the failure message tells the
        // cases apart, since the long messages are not printed.
        EXPECT_EQ(platform::Sha256Hex(Bytes(c.message), c.message.size()), c.hex) << c.message.size();
        // Pieces of 63, 64 and 65 bytes end just before, on and after a block edge. Pieces of 1
        // and 7 bytes cross the 56-byte point inside a block.
        for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u}) {
            platform::Sha256 sha;
            // The last piece is whatever remains, so "abc" in pieces of 7 is a single Add of 3
            // bytes. The empty message adds nothing, and Hex must still give the empty-message
            // digest.
            for (std::size_t at = 0; at < c.message.size(); at += piece) {
                sha.Add(Bytes(c.message) + at, std::min(piece, c.message.size() - at));
            }
            EXPECT_EQ(sha.Hex(), c.hex) << c.message.size() << " in pieces of " << piece;
        }
    }
}

}  // namespace
