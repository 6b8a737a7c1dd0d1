// Amounts as a person reads them in reports and messages.
#pragma once

#include <cstddef>
#include <string>

// "1.5 GiB", "12.0 MiB", "640 KiB"; a whole number when exact ("1 GiB").
std::string bytes_text(std::size_t bytes);
