#ifndef TVAPP_FAKETV_H
#define TVAPP_FAKETV_H

#include <string>

namespace tvapp {

// Loads the TV's state from a JSON guide file (replacing channels, PVR
// state and, when given, clock and reminders). Texts of the TV are hex
// strings of big-endian UTF-16 bytes, so lone surrogates survive JSON.
//
// {"clock": {"utc": <UNIX s>, "zone_minutes": <int>, "dst": <bool>, "running": <bool>},
//  "web_root": "<folder, relative to the guide file's folder>",
//  "pvr": {"supported": <bool>, "devices": <int>, "formatted": <bool>,
//          "recordings": [{"mode": m, "major": a, "minor": b}, ...]},
//  "reminder_manager": <bool, default true>,
//  "channels": [{"mode", "major", "minor", "digital", "scrambled", "hidden", "service_type", "ptc",
//                "program_number", "name": "<hex>",
//                "programs": [{"event", "start", "end", "title": "<hex>", "text": "<hex>",
//                              "free_ca", "series": "<hex>" (optional), "crids": ["...", ...]}]}],
//  "reminders": [<reminder>, ...]}
// A reminder is {"program": {"mode", "major", "minor", "event"}, "reserve": r} (made from that
// guide programme as the TV's own guide does) or {"channel_type", "major", "minor", "start_utc",
// "duration", "reserve", "repeat", "days", "method"} (a timer without title).
// Reminders of the file replace the TV's and get the uids 1, 2 … in file
// order. Programmes are kept in start order. Returns an empty text, or what is wrong.
std::string loadGuide(const std::string& path);

// One command of the test control channel: a JSON object in, a JSON object
// out ({"ok": true, ...} or {"ok": false, "error": "..."}). Commands ("cmd"):
//  "load" {"path"}                         the guide file, as loadGuide
//  "remind" <reminder>                     adds one; answers "uid"
//  "delete_reminder" {"uid"}
//  "reminders"                             answers "reminders": [{"uid", "start_local", "duration",
//                                          "reserve", "method", "repeat", "days", "major", "minor",
//                                          "channel_type", "event"}]
//  "clock" {"utc", "zone_minutes", "dst", "running"} (each optional)
//  "advance" {"seconds"}
//  "pvr" {"supported", "devices", "formatted", "recordings"} (each optional)
//  "fail" {"adds", "updates"}              the next so many adds/updates fail
//  "reminder_manager" {"present"}
//  "channel_changes"                       answers "changes": [[major, minor], ...] and forgets them
//  "stops"                                 answers "stops": [{"mode", "major", "minor"}] and forgets them
//  "queries"                               answers "channel_key_queries" and "programme_queries": how
//                                          many channel-key and programme queries the TV has answered
//  "hold_lookup"                           the next reminder lookup of a programme (a guide build
//                                          makes one per programme) waits until "release_lookup",
//                                          or a minute at most
//  "release_lookup"
//  "lookup_waiting"                        answers "waiting": whether a lookup waits on the hold
std::string command(const std::string& line);

}  // namespace tvapp

#endif
