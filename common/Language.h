#pragma once
// The languages a person may read the program in.

enum class Language { Chinese, English };
