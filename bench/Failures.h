#pragma once
// What every benchmark does when part of its run fails (a round that did
// not end as it should, a copy that is not the same as its source): it says
// what failed, prints no comparison (a ratio over work that was not done
// means nothing) and ends with a non-zero exit status.
//
//     bench::Failures failed;
//     failed.Check(status == 0, "round 2, runner: exit status " + ...);
//     ...
//     if (failed.Any())
//         return failed.End();
//     <print the medians and ratios>
//     return 0;
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class Failures {
public:
    // Notes a failure and says it on standard error at once.
    void Add(const std::string &what)
    {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        std::fflush(stderr);
        list_.push_back(what);
    }
    // Notes what when ok is false; answers ok.
    bool Check(bool ok, const std::string &what)
    {
        if (!ok)
            Add(what);
        return ok;
    }
    bool Any() const { return !list_.empty(); }

    // In place of the comparison: says on standard output that the run
    // failed and what is not printed; the exit status (1).
    int End(const char *notPrinted = "no ratio is printed") const
    {
        std::printf("the run FAILED (%zu failure%s, the first: %s): %s\n", list_.size(), list_.size() == 1 ? "" : "s",
                    list_.empty() ? "?" : list_.front().c_str(), notPrinted);
        std::fflush(stdout);
        return 1;
    }

private:
    std::vector<std::string> list_;
};

}  // namespace bench
