'use strict';
// Colour words as lights want them: writeRgb and cssOf of the addon
// package's one colour module, where the byte order (COLORREF 0x00BBGGRR
// unless told 0x00RRGGBB) is written.
module.exports = require('lighting-broadcast/colour');
