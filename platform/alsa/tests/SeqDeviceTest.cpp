#include "SeqDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

const unsigned int kReadable = SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ;
const unsigned int kWritable = SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_WRITE;

// The device with a keyboard (a readable port 0), a synthesizer (a
// writable port 0) and a third client that connects them.
class SeqDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        keys = device.Open(1);
        synth = device.Open(2);
        third = device.Open(3);
        ASSERT_EQ(MakePort(keys, kReadable), 0);
        ASSERT_EQ(MakePort(synth, kWritable), 0);
    }
    int MakePort(int client, unsigned int capability) {
        snd_seq_port_info info{};
        info.addr.client = static_cast<unsigned char>(client);
        info.capability = capability;
        return device.Control(client, SNDRV_SEQ_IOCTL_CREATE_PORT, &info);
    }
    int Subscribe(int caller, int sender, int dest, unsigned int command = SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT) {
        snd_seq_port_subscribe request{};
        request.sender = {static_cast<unsigned char>(sender), 0};
        request.dest = {static_cast<unsigned char>(dest), 0};
        return device.Control(caller, command, &request);
    }
    snd_seq_event Note(int to = SNDRV_SEQ_ADDRESS_SUBSCRIBERS, int queue = SNDRV_SEQ_QUEUE_DIRECT) {
        snd_seq_event event{};
        event.type = SNDRV_SEQ_EVENT_NOTEON;
        event.queue = static_cast<unsigned char>(queue);
        event.source = {99, 0};  // the device puts in the writer's number
        event.dest = {static_cast<unsigned char>(to), 0};
        event.data.note.note = 60;
        return event;
    }
    long WriteEvent(int client, const snd_seq_event& event) {
        return device.Write(client, reinterpret_cast<const char*>(&event), sizeof event);
    }
    // Every record waiting for the client.
    std::vector<snd_seq_event> ReadAll(int client) {
        std::vector<snd_seq_event> events;
        char buffer[64 * sizeof(snd_seq_event)];
        long got;
        while ((got = device.Read(client, buffer, sizeof buffer, false, nullptr)) > 0)
            for (long at = 0; at < got; at += sizeof(snd_seq_event)) {
                snd_seq_event event;
                memcpy(&event, buffer + at, sizeof event);
                events.push_back(event);
            }
        return events;
    }
    int Lost(int client) {
        snd_seq_client_info info{};
        info.client = client;
        device.Control(client, SNDRV_SEQ_IOCTL_GET_CLIENT_INFO, &info);
        return info.event_lost;
    }

    SeqDevice device;
    int keys = -1, synth = -1, third = -1;
};

TEST_F(SeqDeviceTest, ClientsAreUserClientsWithDefaultNamesFrom128) {
    EXPECT_EQ(keys, 128);
    snd_seq_client_info info{};
    info.client = synth;
    ASSERT_EQ(device.Control(keys, SNDRV_SEQ_IOCTL_GET_CLIENT_INFO, &info), 0);
    EXPECT_STREQ(info.name, "Client-129");
    EXPECT_EQ(info.num_ports, 1);
    snprintf(info.name, sizeof info.name, "Synth");
    EXPECT_EQ(device.Control(keys, SNDRV_SEQ_IOCTL_SET_CLIENT_INFO, &info), -EPERM) << "only its own";
    EXPECT_EQ(device.Control(synth, SNDRV_SEQ_IOCTL_SET_CLIENT_INFO, &info), 0);
    info.client = -1;
    std::vector<int> listed;
    while (device.Control(keys, SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT, &info) == 0) listed.push_back(info.client);
    EXPECT_EQ(listed, (std::vector<int>{0, keys, synth, third}));
    snd_seq_port_info port{};
    port.addr.client = static_cast<unsigned char>(synth);
    EXPECT_EQ(device.Control(keys, SNDRV_SEQ_IOCTL_CREATE_PORT, &port), -EPERM) << "not another's port";
    EXPECT_EQ(device.Control(keys, 0x12345678u, &port), -ENOTTY);
    EXPECT_EQ(device.Control(keys, SNDRV_SEQ_IOCTL_CREATE_QUEUE, &port), -EINVAL) << "no queues";
}

TEST_F(SeqDeviceTest, SubscriptionsFollowTheKernelsRules) {
    EXPECT_EQ(Subscribe(third, keys, synth), 0);
    EXPECT_EQ(Subscribe(third, keys, synth), -EBUSY);
    EXPECT_EQ(Subscribe(third, keys, synth, SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION), 0);
    snd_seq_query_subs query{};
    query.root = {static_cast<unsigned char>(keys), 0};
    query.type = SNDRV_SEQ_QUERY_SUBS_READ;
    ASSERT_EQ(device.Control(third, SNDRV_SEQ_IOCTL_QUERY_SUBS, &query), 0);
    EXPECT_EQ(query.num_subs, 1);
    EXPECT_EQ(query.addr.client, synth);
    query.index = 1;
    EXPECT_EQ(device.Control(third, SNDRV_SEQ_IOCTL_QUERY_SUBS, &query), -ENOENT);
    EXPECT_EQ(Subscribe(third, keys, synth, SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT), 0);
    EXPECT_EQ(Subscribe(third, keys, synth, SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT), -ENOENT);
    EXPECT_EQ(Subscribe(third, keys, synth, SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION), -ENOENT);
    EXPECT_EQ(Subscribe(third, synth, keys), -EPERM) << "the synthesizer's port cannot be read";
    EXPECT_EQ(Subscribe(third, keys, 77), -ENXIO);

    // A port that refuses third parties may still be connected by its own client.
    const int closed = device.Open(4);
    ASSERT_EQ(MakePort(closed, SNDRV_SEQ_PORT_CAP_READ), 0);
    EXPECT_EQ(Subscribe(third, closed, synth), -EPERM);
    EXPECT_EQ(Subscribe(closed, closed, synth), 0);
}

TEST_F(SeqDeviceTest, EventsGoToSubscribersFromTheWritersOwnNumber) {
    ASSERT_EQ(Subscribe(third, keys, synth), 0);
    EXPECT_EQ(WriteEvent(keys, Note()), static_cast<long>(sizeof(snd_seq_event)));
    const std::vector<snd_seq_event> got = ReadAll(synth);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source.client, keys);
    EXPECT_EQ(got[0].dest.client, synth);
    EXPECT_EQ(got[0].data.note.note, 60);
    EXPECT_TRUE(ReadAll(third).empty());

    EXPECT_EQ(WriteEvent(keys, Note(keys)), -ENOENT) << "a port that cannot be written";
    EXPECT_EQ(WriteEvent(keys, Note(synth, 0)), -EINVAL) << "scheduled events are not taken";
    EXPECT_EQ(WriteEvent(keys, Note(synth)), static_cast<long>(sizeof(snd_seq_event)));
    EXPECT_EQ(ReadAll(synth).size(), 1u);
}

TEST_F(SeqDeviceTest, TheAnnouncePortTellsStartsExitsAndConnections) {
    ASSERT_EQ(MakePort(third, kWritable), 0);
    snd_seq_port_subscribe request{};
    request.sender = {0, 1};
    request.dest = {static_cast<unsigned char>(third), 0};
    ASSERT_EQ(device.Control(third, SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT, &request), 0);
    ReadAll(third);
    ASSERT_EQ(Subscribe(third, keys, synth), 0);
    const int late = device.Open(5);
    device.Close(keys);
    std::vector<int> types;
    for (const snd_seq_event& event : ReadAll(third)) types.push_back(event.type);
    EXPECT_EQ(types, (std::vector<int>{SNDRV_SEQ_EVENT_PORT_SUBSCRIBED, SNDRV_SEQ_EVENT_CLIENT_START,
                                       SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED, SNDRV_SEQ_EVENT_PORT_EXIT,
                                       SNDRV_SEQ_EVENT_CLIENT_EXIT}));
    EXPECT_EQ(Subscribe(third, keys, synth, SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION), -ENOENT)
        << "gone with the client";
    EXPECT_GT(late, 0);
}

TEST_F(SeqDeviceTest, WhatComesInIsBounded) {
    ASSERT_EQ(Subscribe(third, keys, synth), 0);
    for (size_t count = 0; count < SeqDevice::kInputEvents + 5; ++count) WriteEvent(keys, Note());
    EXPECT_EQ(Lost(synth), 5) << "the overflow is dropped and counted";
    EXPECT_EQ(ReadAll(synth).size(), SeqDevice::kInputEvents);

    // Variable records: a length beyond the cap, or beyond what was written.
    snd_seq_event big = Note();
    big.type = SNDRV_SEQ_EVENT_SYSEX;
    big.flags = SNDRV_SEQ_EVENT_LENGTH_VARIABLE;
    big.data.ext.len = SeqDevice::kMaxVariableBytes + 1;
    EXPECT_EQ(WriteEvent(keys, big), -EINVAL);
    big.data.ext.len = 10;
    EXPECT_EQ(WriteEvent(keys, big), -EINVAL) << "its data is missing";
    std::vector<char> record(sizeof big + 10, 'x');
    memcpy(record.data(), &big, sizeof big);
    EXPECT_EQ(device.Write(keys, record.data(), record.size()), static_cast<long>(record.size()));
    char small[sizeof(snd_seq_event) + 4];
    EXPECT_EQ(device.Read(synth, small, sizeof small - 8, false, nullptr), -EINVAL);
    EXPECT_EQ(device.Read(synth, small, sizeof small, false, nullptr), -ENOSPC) << "it cannot fit: dropped";
    EXPECT_EQ(Lost(synth), 6);
    EXPECT_EQ(device.Read(synth, small, sizeof small, false, nullptr), -EAGAIN);
    EXPECT_EQ(device.Write(keys, small, 10), -EINVAL) << "not a whole record";
}

TEST_F(SeqDeviceTest, AWaitingReadEndsWhenInterruptedOrClosed) {
    char buffer[sizeof(snd_seq_event)];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.Read(synth, buffer, sizeof buffer, true, [] { return true; }), -EINTR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    device.Close(synth);
    EXPECT_EQ(device.Read(synth, buffer, sizeof buffer, true, nullptr), -EBADF);
}

}  // namespace
