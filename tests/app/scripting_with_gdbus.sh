#!/bin/sh
# A user's shell script drives the running program with gdbus: it finds the
# untitled document of a fresh start, points its local-folder destination at a
# folder, names the picture, publishes it with upload now, writes to the log,
# puts a text on the overlay and writes it, and meets the errors of a bad value and of a
# stage that does not exist.
#
#   scripting_with_gdbus.sh PROGRAM
# Run by ctest inside dbus-run-session; the program runs without a display.
set -eu
program=$1
name=com.norvanelabs.pictavo
prefix=com.norvanelabs.pictavo
deadline=120 # seconds, generous for a loaded machine

home=$(mktemp -d "${TMPDIR:-/tmp}/pictavo-gdbus-XXXXXX")
pid=
cleanup() {
    status=$?
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home"
    exit "$status"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=offscreen

fail() {
    echo "FAIL: $*" >&2
    [ -f "$home/program.log" ] && sed 's/^/program: /' "$home/program.log" >&2
    exit 1
}
call() { gdbus call --session --dest "$name" "$@"; }
get() { call --object-path "$1" --method org.freedesktop.DBus.Properties.Get "$prefix.$2" "$3"; }
set_() { call --object-path "$1" --method org.freedesktop.DBus.Properties.Set "$prefix.$2" "$3" "$4"; }
# Waits until the command succeeds, or fails the test after the deadline.
wait_until() {
    what=$1
    shift
    end=$(($(date +%s) + deadline))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || fail "timed out waiting for $what"
        sleep 0.2
    done
}

"$program" >"$home/program.log" 2>&1 &
pid=$!
gdbus wait --session --timeout "$deadline" "$name" || fail "the program took no bus name"

has_document() { get /Application Application documents | grep -q "/Documents/"; }
wait_until "the untitled document" has_document
doc=$(get /Application Application documents | sed -n "s|.*'\(/Documents/[0-9]*\)'.*|\1|p")
[ -n "$doc" ] || fail "no document path"

get "$doc" Document stages | grep -q "'$doc/Stages/6'" || fail "the document lists no seventh stage"
get "$doc/Stages/5" Stage displayName | grep -q "Destination" || fail "stage 5 is not the destination"

folder="$home/published"
mkdir "$folder"
destination="$doc/Stages/5"
set_ "$destination/Deliverers/2" LocalFileDeliverer pathname "<'$folder'>" >/dev/null
get "$destination/Deliverers/2" LocalFileDeliverer pathname | grep -q "'$folder'" ||
    fail "the folder did not read back"
set_ "$destination" DestinationStage activeDeliverer "<objectpath '$destination/Deliverers/2'>" >/dev/null
set_ "$doc/Stages/2/Composers/0" ImageFileComposer filename "<'from-shell.jpg'>" >/dev/null

call --object-path "$doc" --method "$prefix.Document.UploadNow" >/dev/null
wait_until "the published picture" test -s "$folder/from-shell.jpg"
uploaded() { get "$doc" Document lastUploaded | grep -qv "''"; }
wait_until "the last-upload date" uploaded

call --object-path "$doc" --method "$prefix.Document.PostToLog" "a line from the shell" >/dev/null ||
    fail "post to log"

overlay="$doc/Stages/1"
call --object-path "$overlay" --method "$prefix.OverlayStage.Create" "'TEXT'" "{60, 40}" >/dev/null
last=$(get "$overlay" OverlayStage objects | sed "s|.*'\($overlay/Objects/[0-9]*\)'.*|\1|")
get "$last" OverlayObject kind | grep -q "'TEXT'" || fail "the new object is not a text"
set_ "$last" OverlayObject textMessage "<'Harbour cam'>" >/dev/null
get "$last" OverlayObject textMessage | grep -q "'Harbour cam'" || fail "the text did not read back"

# A bad value is refused with its reason, and the setting stays.
schedule="$doc/Stages/4"
before=$(get "$schedule" ScheduleStage interval)
if set_ "$schedule" ScheduleStage interval "<int64 -5>" 2>"$home/error.txt"; then
    fail "a negative interval was taken"
fi
grep -q "org.freedesktop.DBus.Error.InvalidArgs" "$home/error.txt" || fail "no InvalidArgs: $(cat "$home/error.txt")"
[ "$(get "$schedule" ScheduleStage interval)" = "$before" ] || fail "the interval changed"

# A stage past the end is named as such.
if gdbus introspect --session --dest "$name" --object-path "$doc/Stages/9" 2>"$home/error.txt"; then
    fail "stage 9 was found"
fi
grep -q "$prefix.Error.NoSuchElement" "$home/error.txt" || fail "no NoSuchElement: $(cat "$home/error.txt")"

# The whole tree introspects.
gdbus introspect --session --dest "$name" --object-path "$doc" --recurse >"$home/tree.txt" ||
    fail "the tree does not introspect"
grep -q "interface $prefix.MonitorStage" "$home/tree.txt" || fail "no monitor stage in the tree"

echo "PASS"
