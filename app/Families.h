#pragma once
// What the models need before the first document: every family's classes
// registered with the pipeline, and the program's preferences as the
// preferences service. The program and every test process call it first.

void RegisterFamilies();
