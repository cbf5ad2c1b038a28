#include "BenchDialog.h"
// UNMERGED stub
bool BenchDialog::Edit(QWidget*, const std::string&) { return false; }
