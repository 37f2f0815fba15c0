// The order in which the DLL's static objects come and go.
#pragma once

// Marks a static object that others use in their constructors or destructors. It is built before every
// unmarked one and destroyed after them, so it must not rely on any itself.
#define VANTREL_OUTLIVES_STATICS [[gnu::init_priority(101)]]
