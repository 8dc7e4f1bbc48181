/* An alsa-lib external control plugin standing in for a USB sound card's
 * mixer: one integer control "Mic Capture Volume" (two channels) whose
 * range and first value come from the configuration, with a minimum that
 * need not be 0. Each change is appended to the file named by "record" as
 * one line "<card> <value of channel 0> <value of channel 1>", so tests see
 * exactly what a program set; the last line is the value the next opening
 * starts from, as a card keeps its volume between programs. */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#define MIC_CHANNELS 2
#define RECORD_PATH_MAX 4096
/* Only the end of a record is read for its last line. */
#define RECORD_TAIL 4096

typedef struct {
    snd_ctl_ext_t ext;
    long minimum;
    long maximum;
    long values[MIC_CHANNELS];
    char record[RECORD_PATH_MAX];
} mic_control_t;

static const char kElementName[] = "Mic Capture Volume";

static void mic_close(snd_ctl_ext_t* ext) {
    mic_control_t* mic = ext->private_data;
    close(mic->ext.poll_fd);
    free(mic);
}

static int mic_elem_count(snd_ctl_ext_t* ext) {
    (void)ext;
    return 1;
}

static int mic_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    (void)ext;
    if (offset != 0) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, kElementName);
    return 0;
}

static snd_ctl_ext_key_t mic_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    (void)ext;
    if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER ||
        strcmp(snd_ctl_elem_id_get_name(id), kElementName) != 0 || snd_ctl_elem_id_get_index(id) != 0)
        return SND_CTL_EXT_KEY_NOT_FOUND;
    return 0;
}

static int mic_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                             unsigned int* count) {
    (void)ext;
    if (key != 0) return -EINVAL;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = MIC_CHANNELS;
    return 0;
}

static int mic_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                                long* istep) {
    mic_control_t* mic = ext->private_data;
    if (key != 0) return -EINVAL;
    *imin = mic->minimum;
    *imax = mic->maximum;
    *istep = 1;
    return 0;
}

static int mic_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    mic_control_t* mic = ext->private_data;
    if (key != 0) return -EINVAL;
    memcpy(value, mic->values, sizeof mic->values);
    return 0;
}

static int mic_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    mic_control_t* mic = ext->private_data;
    if (key != 0) return -EINVAL;
    for (int channel = 0; channel < MIC_CHANNELS; ++channel)
        if (value[channel] < mic->minimum || value[channel] > mic->maximum) return -EINVAL;
    const int changed = memcmp(mic->values, value, sizeof mic->values) != 0;
    memcpy(mic->values, value, sizeof mic->values);
    if (mic->record[0]) {
        const int fd = open(mic->record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -errno;
        char line[96];
        const int length = snprintf(line, sizeof line, "%d %ld %ld\n", mic->ext.card_idx, value[0], value[1]);
        const ssize_t written = write(fd, line, (size_t)length);
        close(fd);
        if (written != length) return -EIO;
    }
    return changed;
}

static int mic_read_event(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* event_mask) {
    (void)ext;
    (void)id;
    (void)event_mask;
    return -EAGAIN;
}

/* The values of the record's last line, when it has one within range. */
static void mic_restore(mic_control_t* mic) {
    FILE* record = mic->record[0] ? fopen(mic->record, "re") : NULL;
    if (!record) return;
    if (fseek(record, 0, SEEK_END) == 0) {
        const long size = ftell(record);
        fseek(record, size > RECORD_TAIL ? size - RECORD_TAIL : 0, SEEK_SET);
    }
    char line[128];
    int card = 0;
    long left = 0, right = 0, lastLeft = 0, lastRight = 0;
    int found = 0;
    while (fgets(line, sizeof line, record)) {
        if (sscanf(line, "%d %ld %ld", &card, &left, &right) == 3) {
            lastLeft = left;
            lastRight = right;
            found = 1;
        }
    }
    fclose(record);
    if (found && lastLeft >= mic->minimum && lastLeft <= mic->maximum && lastRight >= mic->minimum &&
        lastRight <= mic->maximum) {
        mic->values[0] = lastLeft;
        mic->values[1] = lastRight;
    }
}

static const snd_ctl_ext_callback_t kCallbacks = {
    .close = mic_close,
    .elem_count = mic_elem_count,
    .elem_list = mic_elem_list,
    .find_elem = mic_find_elem,
    .get_attribute = mic_get_attribute,
    .get_integer_info = mic_get_integer_info,
    .read_integer = mic_read_integer,
    .write_integer = mic_write_integer,
    .read_event = mic_read_event,
};

static int config_integer(snd_config_t* node, long* out) {
    long long wide = 0;
    if (snd_config_get_integer(node, out) == 0) return 0;
    if (snd_config_get_integer64(node, &wide) == 0) {
        *out = (long)wide;
        return 0;
    }
    const char* text = NULL;
    if (snd_config_get_string(node, &text) < 0 || !text || !*text) return -EINVAL;
    char* end = NULL;
    *out = strtol(text, &end, 10);
    return *end ? -EINVAL : 0;
}

SND_CTL_PLUGIN_DEFINE_FUNC(ivkmic) {
    (void)root;
    long minimum = 0, maximum = 100, initial = 0, card = 0;
    int hasInitial = 0;
    const char* record = "";
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = NULL;
        if (snd_config_get_id(node, &id) < 0) continue;
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
        int bad = 0;
        if (strcmp(id, "min") == 0)
            bad = config_integer(node, &minimum);
        else if (strcmp(id, "max") == 0)
            bad = config_integer(node, &maximum);
        else if (strcmp(id, "initial") == 0) {
            bad = config_integer(node, &initial);
            hasInitial = 1;
        } else if (strcmp(id, "card") == 0)
            bad = config_integer(node, &card);
        else if (strcmp(id, "record") == 0)
            bad = snd_config_get_string(node, &record);
        else
            bad = 1;
        if (bad) {
            SNDERR("ivkmic: bad or unknown field %s", id);
            return -EINVAL;
        }
    }
    if (!hasInitial) initial = minimum;
    if (minimum >= maximum || initial < minimum || initial > maximum || strlen(record) >= RECORD_PATH_MAX ||
        card < 0 || card > 31) {
        SNDERR("ivkmic: bad range or record path");
        return -EINVAL;
    }
    mic_control_t* mic = calloc(1, sizeof *mic);
    if (!mic) return -ENOMEM;
    mic->minimum = minimum;
    mic->maximum = maximum;
    for (int channel = 0; channel < MIC_CHANNELS; ++channel) mic->values[channel] = initial;
    strcpy(mic->record, record);
    mic_restore(mic);
    mic->ext.version = SND_CTL_EXT_VERSION;
    mic->ext.card_idx = (int)card;
    strcpy(mic->ext.id, "IVKMic");
    strcpy(mic->ext.driver, "ivkmic");
    strcpy(mic->ext.name, "IVK Mic");
    strcpy(mic->ext.longname, "Microphone stand-in");
    strcpy(mic->ext.mixername, "IVK Mic Mixer");
    /* A descriptor that never becomes readable: the control sends no events. */
    mic->ext.poll_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mic->ext.poll_fd < 0) {
        free(mic);
        return -errno;
    }
    mic->ext.callback = &kCallbacks;
    mic->ext.private_data = mic;
    const int err = snd_ctl_ext_create(&mic->ext, name, mode);
    if (err < 0) {
        close(mic->ext.poll_fd);
        free(mic);
        return err;
    }
    *handlep = mic->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(ivkmic);
