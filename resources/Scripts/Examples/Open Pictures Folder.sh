#!/bin/sh
# Opens the desktop's pictures folder, where a local-folder destination often publishes.
folder=$(xdg-user-dir PICTURES 2>/dev/null)
[ -n "$folder" ] || folder="$HOME/Pictures"
exec xdg-open "$folder"
