#!/bin/sh
# Opens the folder of the Scripts menu, to add or change scripts.
exec xdg-open "${XDG_DATA_HOME:-$HOME/.local/share}/pictavo/Scripts"
