#include "shell/linux/link_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace solvane {

namespace {

std::string mime_type(std::string_view scheme)
{
    return "x-scheme-handler/" + std::string(scheme);
}

std::string error_text(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead < 0x80) needed = 0;
        else if (lead >= 0xC2 && lead <= 0xDF) needed = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        } else {
            return false;
        }
        ++i;
        for (std::size_t k = 0; k < needed; ++k, ++i) {
            if (i >= bytes.size()) return false;
            const auto next = static_cast<unsigned char>(bytes[i]);
            if (next < lower || next > upper) return false;
            lower = 0x80;
            upper = 0xBF;
        }
    }
    return true;
}

// The file a path ends at: a symlink (a dotfile set-up) is followed to its target,
// so the link stays and the target is what changes.
std::filesystem::path resolve_links(std::filesystem::path file)
{
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, ec); ++hops) {
        const auto target = std::filesystem::read_symlink(file, ec);
        if (ec) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

}  // namespace

bool fits_desktop_entry(const std::filesystem::path& program)
{
    const std::string text = program.string();
    if (!is_utf8(text)) return false;
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string desktop_exec_value(const std::filesystem::path& program, std::string_view arguments)
{
    // Inside a quoted argument ", `, $ and \ take a backslash; the value itself
    // then doubles every backslash, and a field code's % is written %%.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    if (!arguments.empty()) quoted.append(" ").append(arguments);
    return quoted;
}

std::string link_desktop_entry(const std::filesystem::path& program, std::string_view display_name,
                               std::string_view comment, const std::vector<std::string>& schemes)
{
    std::string mime_types;
    for (const auto& scheme : schemes) mime_types += mime_type(scheme) + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(display_name) + "\n"
           "Comment=" + std::string(comment) + "\n"
           "Exec=" + desktop_exec_value(program, "%u") + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "StartupNotify=true\n"
           "MimeType=" + mime_types + "\n";
}

std::string with_default_handlers(std::string_view mimeapps, std::string_view desktop_id,
                                  const std::vector<std::string>& schemes)
{
    constexpr std::string_view defaults_group = "[Default Applications]";
    std::vector<std::string> lines;
    std::istringstream in{std::string(mimeapps)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // Drop our keys from the defaults group, wherever they stand, then add them at its top.
    std::vector<std::string> out;
    bool in_defaults = false, saw_defaults = false;
    for (const auto& line : lines) {
        if (!line.empty() && line.front() == '[') {
            in_defaults = line == defaults_group;
            out.push_back(line);
            if (in_defaults) {
                saw_defaults = true;
                for (const auto& scheme : schemes) out.push_back(mime_type(scheme) + "=" + std::string(desktop_id) + ";");
            }
            continue;
        }
        if (in_defaults) {
            const auto key = line.substr(0, line.find('='));
            bool ours = false;
            for (const auto& scheme : schemes) ours = ours || key == mime_type(scheme);
            if (ours) continue;
        }
        out.push_back(line);
    }
    if (!saw_defaults) {
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        out.emplace_back(defaults_group);
        for (const auto& scheme : schemes) out.push_back(mime_type(scheme) + "=" + std::string(desktop_id) + ";");
    }
    std::string text;
    for (const auto& line : out) text += line + "\n";
    return text;
}

expected<void, std::string> replace_file(const std::filesystem::path& link, std::string_view content)
{
    const auto file = resolve_links(link);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return unexpected("Der Ordner " + file.parent_path().string() + " lässt sich nicht anlegen: " + ec.message());
    // The file keeps its mode; a new one gets the usual 0644.
    struct stat info{};
    const mode_t mode = ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    // A temporary name of its own, created exclusively, so nothing prepared in the folder is written through.
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(error_text(file.string()));
    const auto fail = [&](const std::string& what) {
        const auto why = error_text(what);
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(why);
    };
    if (::fchmod(fd, mode) != 0) return fail(temp);
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(temp);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return fail(temp);
    if (::close(fd) != 0) {
        const auto why = error_text(temp);
        ::unlink(temp.c_str());
        return unexpected(why);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const auto why = error_text(file.string());
        ::unlink(temp.c_str());
        return unexpected(why);
    }
    return {};
}

expected<void, std::string> register_link_schemes(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& config_home,
                                                  const std::filesystem::path& program, std::string_view identifier,
                                                  std::string_view display_name, std::string_view comment,
                                                  const std::vector<std::string>& schemes)
{
    // A line break in the path would end the Exec line and start a line of its own choosing.
    if (!fits_desktop_entry(program))
        return unexpected(std::string(MSG_PROGRAM_PATH_UNFIT));
    const std::string desktop_id = std::string(identifier) + ".desktop";
    if (auto written = replace_file(data_home / "applications" / desktop_id,
                                    link_desktop_entry(program, display_name, comment, schemes));
        !written) {
        return written;
    }
    const auto mimeapps = config_home / "mimeapps.list";
    std::string current;
    if (std::ifstream in{mimeapps, std::ios::binary}) {
        current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (std::filesystem::exists(mimeapps)) {
        return unexpected("Die Datei " + mimeapps.string() + " lässt sich nicht lesen.");
    }
    return replace_file(mimeapps, with_default_handlers(current, desktop_id, schemes));
}

}  // namespace solvane
