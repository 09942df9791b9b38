// Case lines are UTF-8: a file of another encoding (GBK, as Windows tools often write
// it) is told apart before its bytes reach the parser, so that run applies none of it
// rather than the lines that happen to be ASCII.
#pragma once

#include <string>
#include <string_view>

namespace xnlhost {

// Why a line's bytes are not UTF-8, naming the likely encoding and how to convert it:
// "line 2 is not UTF-8 (it reads as GBK); case lines are UTF-8 (iconv -f GBK -t UTF-8
// converts it)"; empty when they are UTF-8.
std::string NotUtf8(long line, std::string_view text);

// For a regular file read ahead before any line is served: why its first line that is
// not UTF-8 is not, as NotUtf8 says it; empty when every line is UTF-8, or when the file
// cannot be read ahead (a pipe, a terminal) or is UTF-16 (the line reader refuses that
// whole itself). Reads the file in bounded pieces, whatever its lines' lengths.
std::string FileNotUtf8(const std::string& path);

}  // namespace xnlhost
