#!/bin/sh
# Opens the folder of the web page templates.
exec xdg-open "${XDG_DATA_HOME:-$HOME/.local/share}/pictavo/Templates"
