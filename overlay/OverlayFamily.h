#pragma once
// Makes the overlay classes known: the overlay stage and the canvas's archived
// classes. Safe to call more than once.

void RegisterOverlayFamily();
