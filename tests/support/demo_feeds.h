// The demo bundle's feed files, read by parser tests as real-world fixtures.
#pragma once

#include <string>

namespace testsupport {

// The bytes of examples/demo/feeds/<name>; empty (and a test failure) when it is missing.
std::string demoFeed(const std::string& name);

}  // namespace testsupport
