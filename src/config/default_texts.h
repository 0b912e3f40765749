// SPDX-License-Identifier: GPL-2.0-or-later
// The texts a new installation sends to its clients until the
// administrator writes their own: the greeting (the greeting file, sent to
// every command client) and the request for a disc (the waitForCD file,
// filled line by line with the writer's number, its type, the minutes of
// the reservation and, for a DVD or BD job, the medium in place of
// "CD-R(W)"). Both are in English and in German, the languages of the
// pages, and name no path of the server. The clients read the writer's
// number and type and the minutes from the first line ("No. N (TYPE)",
// "reserved for M minutes").
#ifndef QVL_CONFIG_DEFAULT_TEXTS_H_
#define QVL_CONFIG_DEFAULT_TEXTS_H_

inline constexpr char kDefaultGreeting[] =
    "Welcome to QVLserver, the disc writing service of this network.\n"
    "Upload your files, describe the disc and send the job: the server tells you when and where "
    "to insert a disc, writes it and reports how the job goes.\n"
    "\n"
    "Willkommen bei QVLserver, dem Brenndienst dieses Netzes.\n"
    "Laden Sie Ihre Dateien hoch, beschreiben Sie die Disc und senden Sie den Auftrag: der "
    "Server sagt Ihnen, wann und wo Sie eine Disc einlegen, brennt sie und meldet, wie der "
    "Auftrag vorangeht.\n";

inline constexpr char kDefaultWaitForCD[] =
    "Writer No. $writerNo ($writerType) is reserved for $reservedMinutes minutes.\n"
    "Please insert a CD-R(W) into writer No. $writerNo and close the tray: writing starts as "
    "soon as the disc is recognised.\n"
    "\n"
    "Der Brenner Nr. $writerNo ($writerType) ist $reservedMinutes Minuten lang für Sie "
    "reserviert.\n"
    "Bitte legen Sie eine CD-R(W) in den Brenner Nr. $writerNo ein und schließen Sie die "
    "Schublade: das Brennen beginnt, sobald die Disc erkannt ist.\n";

#endif  // QVL_CONFIG_DEFAULT_TEXTS_H_
