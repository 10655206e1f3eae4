#include "shell/linux/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const SecondStart sample{{"/opt/solvane/solvane", "solvane://anmeldung?cockpit=x&code=y"}, "/home/anna", "token-1"};

TEST(SecondStartMessage, RoundTripsAndRefusesAnythingElse)
{
    const std::string bytes = encode_second_start(sample);
    const auto decoded = decode_second_start(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, sample.args);
    EXPECT_EQ(decoded->working_directory, "/home/anna");
    EXPECT_EQ(decoded->activation_token, "token-1");

    std::string nul_arg = encode_second_start(SecondStart{{"a", std::string("b\0c", 3)}, "", ""});
    std::vector<std::string> too_many(MAX_ARGUMENTS + 1, "x");
    struct Case { std::string bytes; std::string_view why; };
    const Case refused[] = {
        {"", "empty"},
        {bytes.substr(0, bytes.size() - 1), "cut short"},
        {bytes + "x", "trailing bytes"},
        {"x" + bytes.substr(1), "another magic"},
        {encode_second_start(SecondStart{{}, "", ""}), "no program path"},
        {encode_second_start(SecondStart{too_many, "", ""}), "too many arguments"},
        {encode_second_start(SecondStart{{std::string(MAX_MESSAGE_BYTES, 'a')}, "", ""}), "too large"},
        {nul_arg, "a NUL inside an argument"},
    };
    for (const auto& c : refused) EXPECT_FALSE(decode_second_start(c.bytes)) << c.why;
}

// A second start in a process of its own: 0 when it handed over, 1 otherwise.
pid_t start_second(const std::filesystem::path& folder, SecondStart start)
{
    const pid_t child = fork();
    if (child == 0) {
        auto result = acquire_single_instance(folder, "com.solvane.desktop", start, 5s);
        _exit(std::holds_alternative<HandedOver>(result) ? 0 : 1);
    }
    return child;
}

int exit_status(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsOverAndWaitsForTheAnswer)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    ASSERT_TRUE(std::holds_alternative<InstanceServer>(first));
    auto& server = std::get<InstanceServer>(first);

    const pid_t second = start_second(folder.path(), sample);
    pollfd p{server.listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto received = server.accept_one(2s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->second.args, sample.args);
    EXPECT_EQ(received->second.working_directory, "/home/anna");

    usleep(100'000);
    int status = 0;
    EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second start waits until its arguments were handled";
    InstanceServer::acknowledge(std::move(received->first));
    EXPECT_EQ(exit_status(second), 0);
}

TEST(SingleInstance, AStaleSocketDoesNotStopTheNextStart)
{
    TempDir folder;
    const auto path = folder / "com.solvane.desktop.sock";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // a crashed copy leaves the socket file behind, but not its lock
    auto result = acquire_single_instance(folder.path(), "com.solvane.desktop", sample, 2s);
    EXPECT_TRUE(std::holds_alternative<InstanceServer>(result));
}

TEST(SingleInstance, AClientThatSendsNothingDoesNotHangTheRunningCopy)
{
    TempDir folder;
    auto first = acquire_single_instance(folder.path(), "com.solvane.desktop", sample);
    auto& server = std::get<InstanceServer>(first);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "com.solvane.desktop.sock").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, "solvane", 7), 7);
    EXPECT_FALSE(server.accept_one(200ms)) << "refused after the time limit";
    close(fd);
}

TEST(SingleInstance, TenStartsAtOnceLeaveExactlyOneRunningCopy)
{
    TempDir folder;
    constexpr int starts = 10;
    std::vector<pid_t> children;
    for (int i = 0; i < starts; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            auto result = acquire_single_instance(folder.path(), "com.solvane.desktop", sample, 10s);
            if (auto* server = std::get_if<InstanceServer>(&result)) {
                // The running copy answers every other start, then ends.
                int answered = 0;
                while (answered < starts - 1) {
                    pollfd p{server->listen_fd(), POLLIN, 0};
                    if (poll(&p, 1, 5000) != 1) break;
                    if (auto received = server->accept_one(2s)) {
                        InstanceServer::acknowledge(std::move(received->first));
                        ++answered;
                    }
                }
                _exit(answered == starts - 1 ? 10 : 11);
            }
            _exit(std::holds_alternative<HandedOver>(result) ? 0 : 1);
        }
        children.push_back(child);
    }
    int running = 0, handed_over = 0;
    for (const pid_t child : children) {
        const int status = exit_status(child);
        running += status == 10;
        handed_over += status == 0;
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(handed_over, starts - 1);
}

TEST(SingleInstance, RuntimeFolderFallsBackToAPrivateFolder)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    const auto folder = runtime_folder("solvane");
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->string(), "/tmp/solvane-" + std::to_string(getuid()));
    EXPECT_EQ(std::filesystem::status(*folder).permissions(), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace solvane
