#include "app/config.h"

#include <cstdio>
#include <string>

#include "core/address.h"
#include "core/signin.h"
#include "core/version.h"
#include "ui/built_in_files.h"

namespace solvane {

std::string page_security_policy()
{
    // Images may come from the business's cockpit (its logo); the command bridge
    // is a script message channel, not a network request, so nothing else connects.
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' https://*." +
           std::string(SERVICE_DOMAIN) +
           "; connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

ShellConfig build_config()
{
    ShellConfig config;
    config.display_name = APP_DISPLAY_NAME;
    config.version = APP_VERSION;
    config.identifier = APP_IDENTIFIER;
    config.description = APP_DESCRIPTION;
    config.page_security_policy = page_security_policy();
    config.built_in_files = built_in_files();
    config.link_schemes = {std::string(RETURN_LINK_SCHEME)};
    // The icon theme knows the icon by the program's identifier (the packaged hicolor files).
    config.icon_name = APP_IDENTIFIER;
    for (const auto& file : program_icon_files()) {
        int size = 0;
        if (std::sscanf(std::string(file.path).c_str(), "/icon-%d.png", &size) == 1 && size > 0)
            config.icon_images.push_back(IconImage{size, file.bytes});
    }
    return config;
}

}  // namespace solvane
