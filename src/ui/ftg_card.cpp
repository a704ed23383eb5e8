// The Follow-the-Greens card's builder. The request, controlled and reload cases come with the FTG
// session; until then the card stays hidden and draws nothing.
#include "ui/ftg_card.h"

void ftgDialogUI() {}
