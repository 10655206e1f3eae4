// The one report of a start that failed, used by the launcher, the window program and,
// through its configuration, the window shell. Header only: the launcher links no app code.
#pragma once

#include <cstdio>
#include <string_view>

#include "app/identity.h"

namespace solvane {

/// The exit code of a start that failed.
inline constexpr int START_FAILED = 101;

/// Why a second start ended without handing over: the running copy gave no answer in time,
/// or the arguments are over the limits it takes (it would refuse them).
inline constexpr std::string_view MSG_INSTANCE_NO_ANSWER = "Das laufende Programm antwortet nicht.";
inline constexpr std::string_view MSG_INSTANCE_REFUSED =
    "Das laufende Programm nimmt den Aufruf nicht an: zu viele oder zu lange Argumente.";

/// Writes "Solvane konnte nicht gestartet werden: <reason>" to the error stream; answers START_FAILED.
inline int report_start_failure(std::string_view reason)
{
    std::fprintf(stderr, "%.*s konnte nicht gestartet werden: %.*s\n", static_cast<int>(APP_DISPLAY_NAME.size()),
                 APP_DISPLAY_NAME.data(), static_cast<int>(reason.size()), reason.data());
    return START_FAILED;
}

}  // namespace solvane
