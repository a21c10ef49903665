#!/usr/bin/env bash
# A private session bus that starts on demand only what a test brings itself: its service folder
# is a folder of its own, never the machine's, so an installed desktop portal, screen saver or
# media player can never take a name a test's stand-in means to own. Only two parts of the
# desktop session itself may still be started on demand, from the machine's service files where
# installed: the accessibility bus, and dconf, the settings store through which Orca turns the
# desktop's accessibility on (without it the program never shows up to the screen reader). Both
# keep their state under the test's private HOME and runtime folder.
#
# Run a command on one (a CTest launcher):   tests/lib/private_bus.sh COMMAND [ARG]...
# Or, sourced, write the configuration:      private_bus_config FOLDER   (prints the file's path)

# Writes FOLDER/session.conf and FOLDER/services/ and prints the configuration's path.
private_bus_config() {
    local folder=$1 service
    mkdir -p "$folder/services"
    for name in org.a11y.Bus ca.desrt.dconf; do
        for service in {/usr,/usr/local}/share/dbus-1/services/$name.service; do
            if [ -f "$service" ]; then
                cp "$service" "$folder/services/"
                break
            fi
        done
    done
    cat >"$folder/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$folder</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$folder/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <!-- The limits of the desktop's own session bus, not the low ones of a bare bus: a flood of
       calls (a thousand media key presses) must meet the bus a desktop has. -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF
    echo "$folder/session.conf"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG]..." >&2; exit 2; }
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    config=$(private_bus_config "$folder")
    # Not exec: the folder goes when the command is over.
    dbus-run-session --config-file="$config" -- "$@"
fi
