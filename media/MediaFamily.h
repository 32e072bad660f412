#pragma once
// Makes the media classes known: their archive classes, the camera importer
// for new source stages and the image-file composer for new format stages.
// Safe to call more than once.

void RegisterMediaFamily();
