/*
 * Holds the editor's single module-wide AuxValues and resets it.
 */
#include "config/PendingValues.h"

namespace PendingValues
{
AuxValues Values;

void ResetAuxValues()
{
    Values = AuxValues();
}
} // namespace PendingValues
