#include "ESPlayerEmpNative.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <functional>
#include <memory>

#include "Ex2LegacyEMPPlayer.h"
#include "PlayerSimulator.h"
#include "SampleWriterNative.h"

namespace quorvex {
namespace device {
namespace test {
namespace {

using esplayer::ESPlayerEmpNative;
using esplayer::SampleAttributes;
using esplayer::SampleWriterNative;

typedef std::vector<std::string> Fields;

std::string raw(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes) text += char(byte);
    return text;
}

// An Annex-B IDR access unit with its parameter sets: High profile, level 3.1.
std::string idrSample(size_t payload = 64) {
    std::string sample = raw({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9}) +
                         raw({0, 0, 0, 1, 0x68, 0xeb, 0xe3}) + raw({0, 0, 0, 1, 0x65, 0x88});
    sample.append(payload, '\x5a');
    return sample;
}

std::string picture(size_t payload = 32) {
    return raw({0, 0, 0, 1, 0x41, 0x9a}) + std::string(payload, '\x33');
}

// A 7-byte ADTS header framing a payload.
std::string adts(size_t payload, bool goodLength = true) {
    const uint32_t length = uint32_t(payload + 7) + (goodLength ? 0 : 1);
    return raw({0xff, 0xf1, 0x50, int(0x80 | (length >> 11)), int((length >> 3) & 0xff),
                int(((length & 7) << 5) | 0x1f), 0xfc}) +
           std::string(payload, '\x21');
}

std::string words(std::initializer_list<uint32_t> values) {
    std::string text;
    for (uint32_t value : values) text.append(reinterpret_cast<const char*>(&value), 4);
    return text;
}

// Everything one stream needs to push samples through an adapter.
struct Stream {
    explicit Stream(bool isVideo) : video(isVideo), attributes(1), writer(esplayer::NOT_3D) {
        attributes.resetForSample(video ? 1 : 0, esplayer::NOT_3D);
        attributes.setMediaKind(video ? 1 : 0);
        if (video) {
            esplayer::VideoAttributes& v = attributes.videoAttributes();
            v.mCodecParam = "avc1.64001f";
            v.mTimescale = 90000;
            v.mFrameDuration = 3600;
            v.mWidth = 1280;
            v.mHeight = 720;
            v.mPixelAspectRatioX = v.mPixelAspectRatioY = 1;
            v.mCodecSpecificData = {nullptr};
            v.mCodecSpecificDataLen = {0};
        } else {
            esplayer::AudioAttributes& a = attributes.audioAttributes();
            a.mCodecParam = "mp4a.40.2";
            a.mNumberOfChannels = 2;
            a.mSamplesPerSecond = 48000;
        }
    }
    // Writes one sample through the writer as the demultiplexer would.
    void put(const std::string& bytes, int64_t pts) {
        attributes.resetForSample(video ? 1 : 0, esplayer::NOT_3D);
        attributes.setMediaKind(video ? 1 : 0);
        attributes.setSize(uint32_t(bytes.size()), 0);
        attributes.setPTS(pts);
        ASSERT_EQ(esplayer::OK, writer.initSample(attributes));
        ASSERT_EQ(bytes.size(),
                  writer.write(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), 0));
    }
    bool video;
    SampleAttributes attributes;
    SampleWriterNative writer;
    bool infoSet = false;
};

class ESPlayerEmpNativeTest : public PlayerSimulatorTest {
protected:
    // The group's adapter, registered and initialised: packets are taken.
    void startGroup() {
        group.reset(new ESPlayerEmpNative());
        ASSERT_TRUE(group->Init());
        ASSERT_TRUE(group->SetESPlayerEmpCaller(ESPlayerEmpNative::CALLER_GROUP));
    }
    std::unique_ptr<ESPlayerEmpNative> player(int caller, esplayer::IESPlayerCallback* callback = nullptr) {
        std::unique_ptr<ESPlayerEmpNative> adapter(new ESPlayerEmpNative());
        EXPECT_TRUE(adapter->SetESPlayerEmpCaller(caller));
        if (callback) {
            EXPECT_TRUE(adapter->SetESPlayerCallback(callback));
        }
        return adapter;
    }
    std::unique_ptr<ESPlayerEmpNative> group;
};

TEST_F(ESPlayerEmpNativeTest, EveryOperationSendsItsCommandText) {
    startGroup();
    esplayer::VideoAttributes video;
    video.mCodecParam = "avc1.64001f";
    video.mTimescale = 90000;
    video.mFrameDuration = 3003;
    video.mWidth = 1920;
    video.mHeight = 1080;
    video.mPixelAspectRatioX = 4;
    video.mPixelAspectRatioY = 3;
    esplayer::VideoAttributes split = video;
    split.mFormat3D = esplayer::MVC_SPLIT;
    esplayer::VideoAttributes combined = video;
    combined.mFormat3D = esplayer::MVC_COMBINED;
    const uint8_t asc[] = {0x11, 0x90, 0x00};
    esplayer::AudioAttributes audio;
    audio.mCodecParam = "mp4a.40.2";
    audio.mNumberOfChannels = 2;
    audio.mSamplesPerSecond = 48000;
    audio.mBytesPerSecond = 16000;
    audio.mBlockAlignment = 0;
    audio.mCodecSpecificData = asc;
    audio.mCodecSpecificDataLen = 3;
    bool infoSet = false;

    struct Case {
        const char* name;
        std::function<bool()> call;
        Fields fields;
    };
    const Case cases[] = {
        {"IsCreated", [&] { return group->IsCreated(); }, {"2", "", "", "", ""}},
        {"Init", [&] { return group->Init(); }, {"3", "", "", "", ""}},
        {"Play", [&] { return group->Play(); }, {"4", "", "", "", ""}},
        {"Pause", [&] { return group->Pause(); }, {"5", "", "", "", ""}},
        {"Flush", [&] { return group->Flush(); }, {"6", "", "", "", ""}},
        {"FlushAudio", [&] { return group->FlushAudio(); }, {"7", "", "", "", ""}},
        {"SetFormat3D", [&] { return group->SetFormat3D(); }, {"9", "", "", "", ""}},
        {"SetOutputArea",
         [&] {
             return group->SetOutputArea({10, 20, 1280, 720});
         },
         {"10", "10", "20", "1280", "720"}},
        {"SetPixelAspectRatioInfo",
         [&] {
             return group->SetPixelAspectRatioInfo({{1920, 1080, 1, 1}, {720, 576, 16, 11}});
         },
         {"11", "2", words({1920, 1080, 1, 1, 720, 576, 16, 11}), "", ""}},
        {"SetVideoStreamInfo",
         [&] { return group->SetVideoStreamInfo(&video, infoSet); },
         {"12", "avc1.64001f", "90000", "3003", "F", "1920", "1080", "4", "3", "", ""}},
        {"SetVideoStreamInfo split",
         [&] { return group->SetVideoStreamInfo(&split, infoSet); },
         {"12", "avc1.64001f", "90000", "3003", "T", "1920", "1080", "4", "3", "", ""}},
        {"SetVideoStreamInfo combined",
         [&] { return group->SetVideoStreamInfo(&combined, infoSet); },
         {"12", "avc1.64001f", "90000", "3003", "F", "1920", "1080", "4", "3", "", ""}},
        {"SetAudioStreamInfo",
         [&] { return group->SetAudioStreamInfo(&audio, infoSet); },
         {"13", "mp4a.40.2", "2", "48000", "16000", "0", raw({0x11, 0x90, 0x00}), "", "", "", ""}},
        {"Stop", [&] { return group->Stop(); }, {"8", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_EQ(c.fields, last(ESPlayerEmpNative::CALLER_GROUP)) << c.name;
    }
    EXPECT_TRUE(infoSet);
}

TEST_F(ESPlayerEmpNativeTest, RepliesDecideTheResults) {
    startGroup();
    struct Case {
        const char* code;
        const char* reply;
        std::function<bool()> call;
        bool result;
    };
    int32_t count = -7;
    int64_t position = -7;
    bool infoSet = false;
    esplayer::VideoAttributes video;
    const Case cases[] = {
        // An empty reply fails everything that wants "T" but the output area.
        {"3", "EMPTY", [&] { return group->Init(); }, false},
        {"4", "T ", [&] { return group->Play(); }, false},
        {"10", "EMPTY",
         [&] {
             return group->SetOutputArea({0, 0, 1, 1});
         },
         true},
        {"10", "whatever",
         [&] {
             return group->SetOutputArea({0, 0, 1, 1});
         },
         true},
        {"10", "F",
         [&] {
             return group->SetOutputArea({0, 0, 1, 1});
         },
         false},
        {"12", "F", [&] { return group->SetVideoStreamInfo(&video, infoSet); }, false},
        {"17", "F", [&] { return group->GetNumberOfPacketsInPktQueue(count); }, false},
        {"17", "EMPTY", [&] { return group->GetNumberOfPacketsInPktQueue(count); }, false},
        {"17", "12x", [&] { return group->GetNumberOfPacketsInPktQueue(count); }, false},
        {"17", "-1", [&] { return group->GetNumberOfPacketsInPktQueue(count); }, false},
        {"17", "4294967297", [&] { return group->GetNumberOfPacketsInPktQueue(count); }, false},
        {"18", "F", [&] { return group->GetCurrentPosition(position); }, false},
        {"18", "1500ms", [&] { return group->GetCurrentPosition(position); }, false},
        {"18", "-5", [&] { return group->GetCurrentPosition(position); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(simulator.set(std::string("reply.") + c.code, c.reply));
        EXPECT_EQ(c.result, c.call()) << c.code << " " << c.reply;
        simulator.set(std::string("reply.") + c.code, "");
    }
    // Failed queries leave their outputs alone.
    EXPECT_EQ(-7, count);
    EXPECT_EQ(-7, position);
    EXPECT_FALSE(infoSet);

    struct Number {
        const char* reply;
        int64_t value;
    };
    for (const Number& n : {Number{"0", 0}, Number{"7", 7}}) {
        simulator.set("reply.17", n.reply);
        EXPECT_TRUE(group->GetNumberOfPacketsInPktQueue(count));
        EXPECT_EQ(n.value, count);
    }
    for (const Number& n : {Number{"1500", 1500}, Number{"5000000000", 5000000000LL}}) {
        simulator.set("reply.18", n.reply);
        EXPECT_TRUE(group->GetCurrentPosition(position));
        EXPECT_EQ(n.value, position);
    }
}

TEST_F(ESPlayerEmpNativeTest, PlayersOwnAPrivateSegmentThatDiesWithThem) {
    struct Case {
        int caller;
        uint32_t size;
    };
    for (const Case& c : {Case{3, 1048576}, Case{4, 524288}}) {
        std::unique_ptr<ESPlayerEmpNative> adapter(new ESPlayerEmpNative());
        ASSERT_TRUE(adapter->SetESPlayerEmpCaller(c.caller));
        ASSERT_NE(nullptr, adapter->GetShmAddress());
        const int id = adapter->connection()->shmId();
        EXPECT_EQ((Fields{"1", std::to_string(c.caller), "T", std::to_string(id), ""}), last(c.caller));
        shmid_ds info = {};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &info));
        EXPECT_EQ(0600u, info.shm_perm.mode & 0777u);
        EXPECT_EQ(c.size, info.shm_segsz);
        // Marked for removal already: nothing outlives the player, not even a crash.
        EXPECT_TRUE(info.shm_perm.mode & SHM_DEST);
        // The plug-in attached it.
        EXPECT_EQ(2u, info.shm_nattch);
        // Registering again keeps the segment.
        ASSERT_TRUE(adapter->SetESPlayerEmpCaller(c.caller));
        EXPECT_EQ(id, adapter->connection()->shmId());
        EXPECT_EQ((Fields{"1", std::to_string(c.caller), "T", std::to_string(id), ""}), last(c.caller));
        adapter.reset();
        EXPECT_TRUE(eventually([&] { return shmctl(id, IPC_STAT, &info) != 0; })) << c.caller;
    }
    for (int caller : {1, 2}) {
        ESPlayerEmpNative adapter;
        ASSERT_TRUE(adapter.SetESPlayerEmpCaller(caller));
        EXPECT_EQ(nullptr, adapter.GetShmAddress());
        EXPECT_EQ((Fields{"1", std::to_string(caller), "F", "", ""}), last(caller));
    }
}

TEST_F(ESPlayerEmpNativeTest, ARefusedRegistrationFreesTheSegment) {
    simulator.set("reply.1", "F");
    ESPlayerEmpNative adapter;
    EXPECT_FALSE(adapter.SetESPlayerEmpCaller(3));
    EXPECT_EQ(nullptr, adapter.GetShmAddress());
    const Fields sent = last(0);
    ASSERT_EQ(5u, sent.size());
    shmid_ds info = {};
    EXPECT_TRUE(eventually([&] { return shmctl(std::atoi(sent[3].c_str()), IPC_STAT, &info) != 0; }));
}

TEST_F(ESPlayerEmpNativeTest, PacketsCarryTheirBytesInTheSegmentOrInline) {
    startGroup();
    std::unique_ptr<ESPlayerEmpNative> video = player(3);
    std::unique_ptr<ESPlayerEmpNative> audio = player(4);
    Stream shared(true), inlineVideo(true), audioStream(false), inlineAudio(false);
    shared.writer.setSharedMemory(video->GetShmAddress(), ESPlayerEmpNative::VIDEO_SHM_SIZE);
    audioStream.writer.setSharedMemory(audio->GetShmAddress(), ESPlayerEmpNative::AUDIO_SHM_SIZE);

    const std::string first = idrSample();
    shared.put(first, 0);
    shared.attributes.markNewMediaAttributes();
    ASSERT_TRUE(video->SubmitPacketVideo(&shared.writer, shared.infoSet, esplayer::NOT_3D));
    EXPECT_TRUE(shared.infoSet);
    EXPECT_EQ((Fields{"14", "T", "", std::to_string(first.size()), "", "0", "0", "F", "", "", ""}), last(3));

    const std::string second = picture();
    inlineVideo.put(second, 40);
    ASSERT_TRUE(video->SubmitPacketVideo(&inlineVideo.writer, inlineVideo.infoSet, esplayer::NOT_3D));
    EXPECT_EQ((Fields{"14", "F", second, std::to_string(second.size()), "", "0", "40", "F", "", "", ""}),
              last(3));

    const std::string frame = adts(100);
    audioStream.put(frame, 21);
    ASSERT_TRUE(audio->SubmitPacketAudio(&audioStream.writer, audioStream.infoSet));
    EXPECT_EQ((Fields{"15", "T", "", std::to_string(frame.size()), "21"}), last(4));
    inlineAudio.put(frame, 42);
    ASSERT_TRUE(audio->SubmitPacketAudio(&inlineAudio.writer, inlineAudio.infoSet));
    EXPECT_EQ((Fields{"15", "F", frame, std::to_string(frame.size()), "42"}), last(4));
    // The plug-in read what the adapter meant.
    EXPECT_EQ("", report());

    // A writer that never got a sample: no attributes, the all-ones time.
    SampleWriterNative empty(esplayer::NOT_3D);
    bool infoSet = false;
    audio->SubmitPacketAudio(&empty, infoSet);
    EXPECT_EQ((Fields{"15", "F", "", "0", "4294967295"}), last(4));
    EXPECT_FALSE(audio->SubmitPacketAudio(nullptr, infoSet));

    ASSERT_TRUE(video->SubmitPacketVideo(nullptr, infoSet, esplayer::NOT_3D));
    EXPECT_EQ((Fields{"16", "T", "", "0", "0", "F", "", "", "", "", ""}), last(3));
}

TEST_F(ESPlayerEmpNativeTest, SplitStreamsSendTheSecondView) {
    startGroup();
    std::unique_ptr<ESPlayerEmpNative> video = player(3);
    const std::string view0 = idrSample(), view1 = raw({0, 0, 0, 1, 0x14, 0x01}) + std::string(20, '\x44');
    SampleAttributes attributes(2);
    attributes.resetForSample(1, esplayer::MVC_SPLIT);
    attributes.setMediaKind(1);
    attributes.setSize(uint32_t(view0.size()), 0);
    attributes.setSize(uint32_t(view1.size()), 1);
    attributes.setPTS(80);
    attributes.setAlgorithmID(1);
    attributes.addSubsample(uint32_t(view1.size()), 0, 1);
    for (bool shared : {false, true}) {
        SampleWriterNative writer(esplayer::MVC_SPLIT);
        writer.setSharedMemory(shared ? video->GetShmAddress() : nullptr, ESPlayerEmpNative::VIDEO_SHM_SIZE);
        ASSERT_EQ(esplayer::OK, writer.initSample(attributes));
        writer.write(reinterpret_cast<const uint8_t*>(view0.data()), uint32_t(view0.size()), 0);
        writer.write(reinterpret_cast<const uint8_t*>(view1.data()), uint32_t(view1.size()), 1);
        bool infoSet = false;
        EXPECT_TRUE(video->SubmitPacketVideo(&writer, infoSet, esplayer::MVC_SPLIT));
        std::string map0, map1;
        ASSERT_TRUE(ESPlayerEmpNative::t_CreateStrSubData(map0, {}, uint32_t(view0.size())));
        ASSERT_TRUE(
            ESPlayerEmpNative::t_CreateStrSubData(map1, {uint32_t(view1.size()), 0}, uint32_t(view1.size())));
        EXPECT_EQ((Fields{"14", shared ? "T" : "F", shared ? "" : view0, std::to_string(view0.size()),
                          shared ? "" : view1, std::to_string(view1.size()), "80", "T", "", map0, map1}),
                  last(3))
            << shared;
        // The same writer on a stream that is not split sends one view.
        EXPECT_TRUE(video->SubmitPacketVideo(&writer, infoSet, esplayer::NOT_3D));
        const Fields single = last(3);
        ASSERT_EQ(11u, single.size());
        EXPECT_EQ("", single[4]);
        EXPECT_EQ("0", single[5]);
        EXPECT_EQ("", single[10]);
        simulator.control({"set", "reply.6", ""});
        group->Flush();
    }
}

TEST_F(ESPlayerEmpNativeTest, EncryptedSamplesCarryIvAndMapsTheTestKeyOpens) {
    const std::string key =
        raw({0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c});
    std::string hexKey;
    for (char byte : key) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(byte));
        hexKey += two;
    }
    simulator.set("key", hexKey);
    startGroup();
    std::unique_ptr<ESPlayerEmpNative> video = player(3);
    Stream stream(true);
    stream.writer.setSharedMemory(video->GetShmAddress(), ESPlayerEmpNative::VIDEO_SHM_SIZE);

    // Clear NAL headers, encrypted payloads: (clear, encrypted) runs per NAL.
    const std::string clear = idrSample(200);
    const uint32_t headers = 10 + 7 + 6;
    const std::string iv = raw({1, 2, 3, 4, 5, 6, 7, 8});
    unsigned char counter[16] = {};
    std::memcpy(counter, iv.data(), 8);
    std::string sealed = clear;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    ASSERT_EQ(1, EVP_EncryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), counter));
    int produced = 0;
    unsigned char* payload = reinterpret_cast<unsigned char*>(&sealed[headers]);
    ASSERT_EQ(1, EVP_EncryptUpdate(context.get(), payload, &produced, payload, int(sealed.size() - headers)));

    struct Case {
        std::vector<uint32_t> map;
        bool good;
    };
    // The second map puts the run boundary in the wrong place: the player
    // decrypts the NAL headers and finds no picture.
    const Case cases[] = {{{headers, uint32_t(clear.size()) - headers}, true},
                          {{4, uint32_t(clear.size()) - 4}, false}};
    int64_t pts = 0;
    for (const Case& c : cases) {
        simulator.control({"set", "reply.17", ""});
        stream.put(sealed, pts += 40);
        stream.attributes.setAlgorithmID(1);
        stream.attributes.setIVData(reinterpret_cast<const uint8_t*>(iv.data()));
        stream.attributes.setIVSize(8);
        stream.attributes.addSubsample(c.map[0], c.map[1], 0);
        ASSERT_TRUE(video->SubmitPacketVideo(&stream.writer, stream.infoSet, esplayer::NOT_3D));
        const Fields sent = last(3);
        ASSERT_EQ(11u, sent.size());
        EXPECT_EQ("T", sent[7]);
        EXPECT_EQ(iv, sent[8]);
        std::string map;
        ASSERT_TRUE(ESPlayerEmpNative::t_CreateStrSubData(map, c.map, uint32_t(sealed.size())));
        EXPECT_EQ(map, sent[9]);
        EXPECT_EQ(c.good, report().empty()) << report();
        // What the player dumped is the clear sample.
        if (c.good) {
            EXPECT_EQ(clear, folder.read("dump/video0.h264"));
        }
    }
}

TEST_F(ESPlayerEmpNativeTest, SubsampleMapTexts) {
    struct Case {
        std::vector<uint32_t> map;
        uint32_t size;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{}, 1000, true, words({1000, 0})},
        {{10, 990}, 1000, true, words({10, 990})},
        {{10, 90}, 1000, true, words({10, 90, 900, 0})},
        {{10, 995}, 1000, false, "unchanged"},
        {{10, 90, 5}, 1000, false, "unchanged"},
        // Entries whose 32-bit sum wraps below the size are still too large.
        {{0xFFFFFFFFu, 2}, 1000, false, "unchanged"},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(c.ok, ESPlayerEmpNative::t_CreateStrSubData(text, c.map, c.size)) << c.map.size();
        EXPECT_EQ(c.text, text) << c.map.size();
    }
}

TEST_F(ESPlayerEmpNativeTest, PlayerEventsReachTheCallback) {
    RecordingCallback callback;
    std::unique_ptr<ESPlayerEmpNative> video = player(3, &callback);
    struct Case {
        int type;
        const char* param;
        const char* report;  // empty: nothing reported
    };
    const Case cases[] = {
        {300033, "11", "eos"},
        {300033, "12", ""},
        {300034, "1500", "position 1500"},
        {300034, "", "position -1"},
        {300034, "15x", "position -1"},
        {300035, "101", "underflow"},
        {300035, "100", ""},
        {300036, "3", "error 6 0x80000000 MEDIA_ERROR_VIDEO_CODEC"},
        {300036, "5", "error 4 0xa0000000 MEDIA_ERROR_VIDEO_DATA"},
        {300036, "9", "error 6 0x80000000 MEDIA_ERROR_AUDIO_CODEC"},
        {300036, "10", "error 4 0xa0000000 MEDIA_ERROR_AUDIO_DATA"},
        {300036, "11", "error 5 0x84000000 MEDIA_ERROR_AUDIO_INPUT"},
        {300036, "22", "error 12 0x88000000 MEDIA_ERROR_DECRYPT"},
        {300036, "4", "error 8 0x80000000 MEDIA_ERROR_UNKNOWN"},
        {300036, "abc", "error 8 0x80000000 MEDIA_ERROR_UNKNOWN"},
        {300037, "11", ""},
    };
    for (const Case& c : cases) {
        callback.clear();
        ASSERT_EQ("T", simulator.control({"raise", "3", std::to_string(c.type), c.param}));
        // Events keep their order: the marker comes after the case's report.
        ASSERT_EQ("T", simulator.control({"raise", "3", "300034", "424242"}));
        ASSERT_TRUE(eventually([&] { return callback.has("position 424242"); })) << c.type;
        std::vector<std::string> expected;
        if (*c.report) expected.push_back(c.report);
        expected.push_back("position 424242");
        EXPECT_EQ(expected, callback.lines()) << c.type << " " << c.param;
    }
}

TEST_F(ESPlayerEmpNativeTest, ConnectionsWithoutCallbackOrPlugInDoNothing) {
    ESPlayerEmpNative adapter;
    ASSERT_TRUE(adapter.SetESPlayerEmpCaller(3));
    EXPECT_EQ(0, adapter.connection()->OnEvent(300033, "11", ""));
    EXPECT_FALSE(adapter.SetESPlayerCallback(nullptr));

    qox::Ex2LegacyEMP base;
    EXPECT_FALSE(base.OpenPlugin("Quorvex40Player", "", "Quorvex40Player"));
    EXPECT_EQ(1, base.OnEvent(300001, "a", "b"));
    EXPECT_FALSE(base.OpenPlugin("Quorvex40Player", "2.000", "Quorvex40Player"));

    adapter.Close();
    EXPECT_EQ(nullptr, adapter.connection());
    bool infoSet = false;
    int32_t count = 0;
    EXPECT_FALSE(adapter.Play());
    EXPECT_FALSE(adapter.SetESPlayerEmpCaller(3));
    EXPECT_FALSE(adapter.SubmitPacketVideo(nullptr, infoSet, 0));
    EXPECT_FALSE(adapter.GetNumberOfPacketsInPktQueue(count));
    EXPECT_EQ(nullptr, adapter.GetShmAddress());

    // Without the plug-in every command fails.
    simulator.stop();
    ESPlayerEmpNative orphan;
    EXPECT_FALSE(orphan.Init());
    EXPECT_FALSE(orphan.SetOutputArea({0, 0, 1, 1}));
}

}  // namespace
}  // namespace test
}  // namespace device
}  // namespace quorvex
