#pragma once
// Makes the web-page classes known: the page-format stage and the templates it
// archives. Safe to call more than once.

void RegisterWebFamily();
