// One box, built by its init: every step in order, each one call below.
#include <unistd.h>

#include <string>
#include <vector>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

extern char** environ;

namespace {

// The program's environment, which init passes on as its own.
void use_environment(const ViewPlan& plan) {
    static std::vector<std::string> environment;
    static std::vector<char*> variables;
    environment = plan.environment;
    variables.clear();
    for (std::string& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
    environ = variables.data();
}

void keep_init_private() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0);  // the program may not look into init, nor read its memory
#endif
}

}  // namespace

bool build_box(const ViewPlan& plan, std::string& error, bool& unsupported) {
    unsupported = false;
    keep_init_private();
    name_init();  // not the judge's command line and environment
    use_environment(plan);
    runs_fill_namespace();      // pauses and kills reach every process of the box
    install_worker_signals(0);  // control signals from outside the box only
    join_own_keyring();         // not the caller's session keyring
    if (!build_view(plan, error, unsupported)) return false;  // the new root, pivoted into
    if (!limit_user_namespace(error)) return false;           // needs the box's /proc
    static const char host[] = "sandbox";
    sethostname(host, sizeof host - 1);
    drop_bounding_set();  // last: the steps above need init's capabilities
    return true;
}
