#pragma once

// Opens each of the standard streams (0, 1, 2) that is closed on the null
// device, so that no file the program opens later can take its number and
// receive what is printed there. Call first thing at start-up.
void open_closed_standard_streams();
