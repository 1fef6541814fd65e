#pragma once
// ravelin-probe --libs: which media libraries load, and from which files.

#include <ostream>

namespace rvn::probe {

// Loads every library of the table and prints one line per library: its name,
// the file it was loaded from and its state. Returns the exit status: 0 when all
// loaded, 1 (with the loader's error text on `errors`) when one failed.
int ListLibraries(std::ostream& out, std::ostream& errors);

} // namespace rvn::probe
