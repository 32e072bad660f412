#!/usr/bin/env bash
# The layer checker over small trees: each case is a file, the include it
# adds, and whether the checker must accept it.
set -u
checker=$1
cases=(
  "pass pipeline/HXThing.cpp platform/Strings.h"
  "pass pipeline/ui/ThingPanel.cpp pipeline/ui/EditorRegistry.h"
  "pass media/Thing.cpp pipeline/HXImporter.h"
  "pass overlay/Thing.cpp delivery/URLEscaping.h"
  "pass media/Thing.cpp delivery/URLResourceRetriever.h"
  "pass app/main.cpp app/ui/PictavoApplication.h"
  "pass app/Thing.cpp webpages/WebFamily.h"
  "fail pipeline/HXThing.cpp media/HXVideoDigitizerImporter.h"
  "fail pipeline/HXThing.cpp app/AppDelegate.h"
  "fail pipeline/ui/ThingPanel.cpp delivery/ui/Editor.h"
  "fail media/Thing.cpp delivery/CurlFtp.h"
  "fail media/ui/ThingEditor.cpp delivery/URLResourceRetriever.h"
  "fail delivery/Thing.cpp overlay/OverlayView.h"
  "fail platform/Thing.cpp fileinfo/AliasUtilities.h"
  "fail fileinfo/Thing.cpp pipeline/CamDocument.h"
  "fail media/Thing.cpp media/ui/Editor.h"
  "fail webpages/ui/ThingEditor.cpp app/ui/PictavoApplication.h"
  "fail app/AppDelegate.cpp app/ui/PictavoApplication.h"
)
failures=0
for c in "${cases[@]}"; do
  read -r want file include <<<"$c"
  root=$(mktemp -d)
  mkdir -p "$root/$(dirname "$file")"
  printf '#include "%s"\n#include <QString>\n#include "ui_Generated.h"\n' "$include" >"$root/$file"
  output=$("$checker" "$root" 2>&1)
  status=$?
  rm -rf "$root"
  if [ "$want" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL: $file including $include was refused: $output"; failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ $status -eq 0 ] || ! grep -q "$file:1: .*$include" <<<"$output"; }; then
    echo "FAIL: $file including $include was not named: $output"; failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases as expected"
exit $((failures > 0))
