// Front end: the command line, the menu and the modes that drive the PRP test
// and the engine.
#pragma once

#include <cstdint>
#include <ctime>

// Local calendar time taken once at start-up.
extern std::tm programStartTime;
extern int64_t programStartSeconds;

int PervanexMain(int argc, char** argv);

// Console event handler: acts only while a test runs.
bool ConsoleInterruptHandler(int ctrlType);

// Menu answer conversion: leading white space, optional sign, digits up to the
// first other character; no digits give 0; clamped to the signed 32-bit range.
int32_t ParseMenuInteger(const char* text);
// Smallest power of two not below v, at least 16; false when none fits 32 bits.
bool RoundExponentAnswer(uint32_t v, uint32_t* m);

// Modes.
int RunQuickExpression(int argc, char** argv);
int RunListFile(const char* name);
void RunTestList();
void RunResidueTest();
void RunBench();
void RunLimits();
