// A program start in miniature for the race test: becomes the running copy and takes one
// second start (exit 10), or hands its arguments over (exit 20); 30 on failure.
#include <windows.h>

#include <cstdio>

#include "shell/windows/single_instance.h"

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc < 2) return 2;
    const solvane::SecondStart start{{argv[0], "--autostart"}, "", ""};
    auto result = solvane::windows::acquire_single_instance(argv[1], start, 20s);
    if (auto* server = std::get_if<solvane::windows::InstanceServer>(&result)) {
        auto accepted = server->accept_one(20s);
        if (!accepted || accepted->second.args.size() != 2 || accepted->second.args[1] != "--autostart") return 11;
        solvane::windows::InstanceServer::acknowledge(std::move(accepted->first));
        return 10;
    }
    if (std::holds_alternative<solvane::windows::HandedOver>(result)) return 20;
    std::fprintf(stderr, "%s\n", std::get<solvane::windows::InstanceFailure>(result).reason.c_str());
    return 30;
}
