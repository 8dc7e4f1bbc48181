/* A MIDI keyboard on the sequencer, for tests:
 *   zvseqkeyboard NAME PORTS [KIND]
 * opens a client NAME ("-" keeps the default name the sequencer gives) with
 * PORTS ports ("keys-N") of KIND: "keys" (the default) readable ones, as a
 * keyboard has; "sink" ports that only take events, as a recorder or a
 * synthesizer has; "private" readable ones that are not offered to other
 * clients. It prints
 * "ready CLIENT" and then plays one line per command on standard input,
 * answering "sent" (or "error ..."): "on CH NOTE VELOCITY", "off CH NOTE
 * VELOCITY", "cc CH PARAM VALUE", each from port 0 to its subscribers, and
 * "burst CH COUNT VELOCITY": COUNT note-ons at once (notes 0, 1, ... 127, 0,
 * ...), at most 1000; "drop PORT" deletes that port.
 * Ends at the end of its input. */
#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    snd_seq_t* seq = NULL;
    char line[256];
    int ports, index;
    unsigned int caps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    if (argc == 4 && strcmp(argv[3], "sink") == 0)
        caps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    else if (argc == 4 && strcmp(argv[3], "private") == 0)
        caps |= SND_SEQ_PORT_CAP_NO_EXPORT;
    else if (argc == 4 && strcmp(argv[3], "keys") != 0)
        argc = 0;
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: zvseqkeyboard NAME PORTS [keys|sink|private]\n");
        return 2;
    }
    ports = atoi(argv[2]);
    if (ports < 1 || ports > 16) return 2;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        fprintf(stderr, "zvseqkeyboard: no sequencer\n");
        return 1;
    }
    if (strcmp(argv[1], "-") != 0) snd_seq_set_client_name(seq, argv[1]);
    for (index = 0; index < ports; ++index) {
        char name[32];
        snprintf(name, sizeof name, "keys-%d", index);
        if (snd_seq_create_simple_port(seq, name, caps,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE) < 0)
            return 1;
    }
    printf("ready %d\n", snd_seq_client_id(seq));
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
        char kind[8];
        int channel, param, value, result;
        snd_seq_event_t event;
        if (sscanf(line, "%7s %d %d %d", kind, &channel, &param, &value) == 2 && strcmp(kind, "drop") == 0) {
            result = snd_seq_delete_simple_port(seq, channel);
            printf(result < 0 ? "error %d\n" : "sent\n", result);
            fflush(stdout);
            continue;
        }
        if (sscanf(line, "%7s %d %d %d", kind, &channel, &param, &value) != 4) {
            printf("error bad command\n");
            fflush(stdout);
            continue;
        }
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, 0);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        if (strcmp(kind, "burst") == 0) {
            int note;
            result = param < 0 || param > 1000 ? -EINVAL : 0;
            for (note = 0; note < param && result >= 0; ++note) {
                snd_seq_ev_set_noteon(&event, channel, note % 128, value);
                result = snd_seq_event_output_direct(seq, &event);
            }
            printf(result < 0 ? "error %d\n" : "sent\n", result);
            fflush(stdout);
            continue;
        }
        if (strcmp(kind, "on") == 0)
            snd_seq_ev_set_noteon(&event, channel, param, value);
        else if (strcmp(kind, "off") == 0)
            snd_seq_ev_set_noteoff(&event, channel, param, value);
        else
            snd_seq_ev_set_controller(&event, channel, param, value);
        result = snd_seq_event_output_direct(seq, &event);
        printf(result < 0 ? "error %d\n" : "sent\n", result);
        fflush(stdout);
    }
    snd_seq_close(seq);
    return 0;
}
