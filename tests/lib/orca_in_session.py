#!/usr/bin/python3
# Runs Orca in a test's private session: orca_in_session.py PREFS_DIR DEBUG_FILE
#
# Orca's own launcher will not start while another Orca of the same user runs, in whatever
# session (it looks for processes named "orca"); it names its own process "orca", so a real
# Orca started meanwhile would refuse to start; and its --replace kills the others. This starts
# the same Orca (Debian 12's Orca 43) the way that launcher does, without those three, with its
# settings in PREFS_DIR and its whole debug output, line by line, in DEBUG_FILE.
import sys

from orca import debug

prefs_dir, debug_file = sys.argv[1:3]
debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(debug_file, "w", buffering=1)

from orca import orca  # noqa: E402 (after the debug set-up, as Orca's launcher does it)

manager = orca.getSettingsManager()
manager.activate(prefs_dir, {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
