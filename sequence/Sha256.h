#pragma once
// SHA-256 of a byte string, as lower-case hex: the report names the exact sequence file it ran.

#include <string>
#include <string_view>

std::string Sha256Hex(std::string_view bytes);
