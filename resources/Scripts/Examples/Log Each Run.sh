#!/bin/sh
# An example delivery script: choose it in a document's destination options to
# note the time of every upload run in ~/pictavo-runs.log.
date '+%Y-%m-%d %H:%M:%S upload run' >> "$HOME/pictavo-runs.log"
