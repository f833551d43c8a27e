// The cleaner's device pass: every device instance Windows knows, present or not, whose first
// hardware or compatible ID names one of the two vendors is reported and, in removal mode and
// unless its product is protected, removed.
#pragma once

void RemoveStaleDevices();
