// Test-only stand-in for netsh (Wine's own prints nothing): appends its
// arguments, one line per call with a tab between them, to the file named in
// LANTU_NETSH_LOG, and answers "show <profile> firewallpolicy" with the policy
// in LANTU_NETSH_POLICY (the last one set, once a "set" was seen).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    const char *log = std::getenv("LANTU_NETSH_LOG");
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += '\t';
        line += argv[i];
    }
    if (log) {
        if (FILE *f = std::fopen(log, "ab")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
    if (argc == 5 && std::strcmp(argv[1], "advfirewall") == 0 && std::strcmp(argv[2], "show") == 0
        && std::strcmp(argv[4], "firewallpolicy") == 0) {
        const char *policy = std::getenv("LANTU_NETSH_POLICY");
        std::printf("\n%s Settings:\n----------------------------------------------------------------------\n"
                    "Firewall Policy                       %s\n\nOk.\n\n",
                    argv[3], policy ? policy : "BlockInbound,AllowOutbound");
    }
    // "show rule" of a rule that does not exist fails, as netsh does.
    if (argc >= 4 && std::strcmp(argv[2], "firewall") == 0 && std::strcmp(argv[3], "show") == 0)
        return std::getenv("LANTU_NETSH_RULE") ? 0 : 1;
    return 0;
}
