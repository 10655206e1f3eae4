#!/bin/sh
# "The system browser" of the end-to-end tests: appends each argument it is started
# with as one line to $SOLVANE_BROWSER_LOG, or else to $SOLVANE_TEST_DIR/browser.log.
# install-recorder.sh makes it the default application for web links, mail links and
# folders in a hermetic run's fresh profile.
log=${SOLVANE_BROWSER_LOG:-${SOLVANE_TEST_DIR:?browser-recorder.sh: neither SOLVANE_BROWSER_LOG nor SOLVANE_TEST_DIR is set}/browser.log}
[ $# -gt 0 ] || exit 0
printf '%s\n' "$@" >>"$log"
