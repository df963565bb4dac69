// The catalog texts in the current language. Each function reads the catalog's revision,
// so a binding that calls one reads its text again after a change of language.
pragma Singleton
import QtQml
import Wendloft.Components

QtObject {
    function t(key: string): string {
        return TextCatalog.revision >= 0 ? TextCatalog.text(key, {}) : key
    }
    // The key's text filled from named parameters ({Count: 2}).
    function fill(key: string, params: var): string {
        return TextCatalog.revision >= 0 ? TextCatalog.text(key, params) : key
    }
    function speed(bytesPerSecond: real): string {
        return TextCatalog.revision >= 0 ? TextCatalog.speed(bytesPerSecond) : ""
    }
    function bytes(n: real): string {
        return TextCatalog.revision >= 0 ? TextCatalog.bytes(n) : ""
    }
    // A moment as a time of day relative to now (both in Unix milliseconds).
    function at(ms: real, nowMs: real): string {
        return TextCatalog.revision >= 0 ? TextCatalog.at(ms, nowMs) : ""
    }
}
