#pragma once
// The folder a test makes its temporary files in: $TMPDIR when it names a
// folder by an absolute path (dravio-test-ns gives every test one of its
// own, which is also the /tmp of its namespace), else /tmp.
#include <cstdlib>
#include <string>

namespace dravio::test {

inline std::string TemporaryBase()
{
    const char *given = std::getenv("TMPDIR");
    return given && given[0] == '/' ? std::string(given) : std::string("/tmp");
}

}  // namespace dravio::test
