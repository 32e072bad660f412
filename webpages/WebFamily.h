#pragma once
// Makes the web-page classes known: the page-format stage. Safe to call more
// than once.

void RegisterWebFamily();
