#pragma once
// The language of everything the window says: the core's catalogue, our own texts and Qt's.

#include "common/Language.h"

// Makes language the one the core writes its texts in and the window shows: in English our
// translation, in Chinese Qt's own (its standard buttons and file dialogs); our source texts are
// Chinese already. Replaces the translators of an earlier call.
void UseLanguage(Language language);
