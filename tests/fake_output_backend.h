// A stand-in for the output back end (platform/output_backend.h), linked
// into tests in its place under the shared output policy. It answers what
// kind of file each stream is as it is told, and records every write in
// order instead of making it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fake {

struct CBackend {
    // What the back end reports; InitializeOutput asks for the first two.
    bool outputIsCharacterDevice = false;
    bool errorIsTerminal = false;
    std::size_t errorColumns = 0;
    // Whether the program is in the terminal's foreground; in the background
    // a draw on the row writes nothing and reports so.
    bool inForeground = true;

    // Every write, in order, each a text after where it went: "out:" and
    // "err:" for standard output and error, "row:" for the terminal's row
    // ("row:'12.5%' over 5": that text drawn over 5 shown columns; '' erases).
    // Text from outside is "{text}", with " @device" and " @line" for where
    // it is written; the digest line's mark is "mark(name)". An empty write
    // is no write.
    std::vector<std::string> writes;
};

// Starts a new back end; every back end call uses it until the next reset.
CBackend& ResetBackend();
CBackend& Backend();

}  // namespace fake
