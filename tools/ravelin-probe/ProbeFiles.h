#pragma once
// ravelin-probe FILE...: what the decoder component reports of each file.

#include <ostream>
#include <string>
#include <vector>

namespace rvn::probe {

// Prints, for each file, the decoder's text dump or, with json, one JSON object
// per line: the file record and one record per stream. A file that cannot be
// opened puts the decoder's error text on `errors`. Returns the exit status:
// 0 when every file was described, 1 otherwise.
int DescribeFiles(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& errors);

} // namespace rvn::probe
