#include "Translation.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>
#include <stdexcept>

#include "common/Text.h"

namespace {

// The translation embedded for the language: ours for English, Qt's own for Chinese.
QString TranslationFile(Language language) {
    return language == Language::English ? QStringLiteral(":/i18n/psu_en.qm")
                                         : QStringLiteral(":/i18n/qtbase_zh_CN.qm");
}

} // namespace

void UseLanguage(Language language) {
    SetLanguage(language);
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    // Embedded in the program by the build: a missing one is a broken build, not a user's error.
    if (!translator->load(TranslationFile(language)))
        throw std::logic_error("translation not embedded: " +
                               TranslationFile(language).toStdString());
    QCoreApplication::installTranslator(translator.get());
    installed = translator.release();
}
