#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace dravio::test {

// Under CI every test must run: a missing program, account or right there
// is a failure, not a reason to skip.  CI counts as set unless it is empty,
// "0" or "false".
inline bool ciRun()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::strcmp(ci, "0") != 0 && strcasecmp(ci, "false") != 0;
}

}  // namespace dravio::test

// Skips the current test for the reason streamed after it, or fails it for
// that reason under CI.  Usable in TEST bodies and in a fixture's SetUp():
//     if (!haveIt) DRAVIO_SKIP_UNLESS_CI << "needs it";
#define DRAVIO_SKIP_UNLESS_CI                                                              \
    return ::testing::internal::AssertHelper(                                              \
               ::dravio::test::ciRun() ? ::testing::TestPartResult::kFatalFailure          \
                                       : ::testing::TestPartResult::kSkip,                 \
               __FILE__, __LINE__,                                                         \
               ::dravio::test::ciRun() ? "cannot run here, and CI runs every test"        \
                                       : "Skipped")                                        \
        = ::testing::Message()
