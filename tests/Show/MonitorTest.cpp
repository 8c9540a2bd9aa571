#include <Show/monitor/ChangeRates.h>
#include <Show/monitor/JsonWriter.h>
#include <Show/monitor/MetricsText.h>
#include <Show/monitor/MonitorBackend.h>
#include <Show/monitor/SceneJson.h>
#include <Show/monitor/StatusJson.h>

#include <Orvel/Emitter.h>
#include <Orvel/Source.h>
#include <Orvel/World.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <support/Loopback.h>
#include <support/RecordingBackend.h>
#include <utility>
#include <vector>

namespace Show {
namespace {

using nlohmann::json;

struct Watched {
    Watched() { world.addBackend("monitor", "address=127.0.0.1 port=0"); }
    MonitorBackend& monitor() { return dynamic_cast<MonitorBackend&>(*world.backends().front()); }

    Orvel::Test::TidyWorld world;
};

/// Reads all pieces; calls `between` after each but the last, with the text so far.
template <class Pieces, class Between>
json readAll(Pieces pieces, Between between) {
    std::string text;
    for (int piece = 1;; ++piece) {
        std::string more;
        const bool goesOn = pieces(more);
        text += more;
        if (!goesOn) {
            return json::parse(text);
        }
        EXPECT_LT(piece, 100);
        between(piece, text);
    }
}

template <class Pieces>
json readAll(Pieces pieces) {
    return readAll(std::move(pieces), [](int, const std::string&) {});
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    while (times-- > 0) {
        all += text;
    }
    return all;
}

TEST(MonitorJson, AnyBytesAreReadBackAsText) {
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const std::vector<std::pair<std::string, std::string>> rows{
        {"<b a=\"x\">&'\\</b>", "<b a=\"x\">&'\\</b>"},
        {std::string("\0\x01\n\x1F\x7F", 5), std::string("\0\x01\n\x1F\x7F", 5)},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A"},
        {"a\xFFz", "a" + bad + "z"},
        {"\xC0\xAF", bad + bad},                     // overlong
        {"\xE0\x80\x80", bad + bad + bad},           // overlong
        {"\xED\xA0\x80", bad + bad + bad},           // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad}, // above U+10FFFF
        {"\xE2\x82", bad + bad},                     // truncated
        {"\xE2\x82\"", bad + bad + "\""},            // truncated by a character that is escaped
        {"a" + repeated("\xC3\xA9", 300), "a" + repeated("\xC3\xA9", 255) + "\xE2\x80\xA6"},
        {std::string(5 << 20, '\xBF'), repeated(bad, 509) + "\xE2\x80\xA6"},
    };
    for (const auto& [bytes, text] : rows) {
        std::string out;
        JsonWriter(out).open('[').value(bytes).close(']');
        EXPECT_EQ(json::parse(out), json::array({text})) << out;
    }
}

TEST(MonitorJson, NumbersSurviveAndWhatIsNoneBecomesNull) {
    for (const float value :
         {0.1F, -3.0F, 999999.0F, 1000000.0F, 16777216.0F, 3.4e38F, 1e-45F, -2.5e-7F}) {
        std::string out;
        JsonWriter(out).value(value);
        EXPECT_EQ(json::parse(out).get<float>(), value) << out;
    }
    std::string out;
    JsonWriter(out).open('[').value(std::numeric_limits<float>::quiet_NaN());
    JsonWriter(out, true).value(-std::numeric_limits<double>::infinity()).close(']');
    EXPECT_EQ(out, "[null,null]");
}

TEST(MonitorScene, PartsThatComeAndGoBetweenPiecesSpoilNothing) {
    Watched watched;
    Orvel::World& world = watched.world;
    const int count = static_cast<int>(4 * SceneJson::kMaxPieceParts);
    for (int id = 1; id <= count; ++id) {
        world.createEmitter({"<i>"}, 10 * id);
    }
    std::set<int> gone;
    std::set<int> late;
    const json scene =
        readAll(SceneJson(watched.monitor()), [&](int piece, const std::string& text) {
            const int last = std::stoi(text.substr(text.rfind("{\"id\":") + 6));
            const int next = last / 10 * 10 + 10;
            for (const int id : {next, next + 10, 10 * count - 10 * piece}) {
                gone.insert(id);
                delete world.getEmitter(id);
            }
            delete world.getEmitter(last);
            world.createEmitter({}, 1 + piece); // before that part, so it appears next time
            late.insert(world.createEmitter({}, next + 5)->id());
        });
    std::vector<int> ids;
    for (const json& emitter : scene.at("emitters")) {
        ids.push_back(emitter.at("id"));
    }
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end());
    EXPECT_GT(gone.size(), 8U);
    for (int id = 10; id <= 10 * count; id += 10) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), gone.contains(id) ? 0 : 1) << id;
    }
    for (const int id : late) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
    EXPECT_EQ(scene.at("emitters").at(0).at("labels"), json::array({"<i>"}));
}

TEST(MonitorScene, LargeTextsMakeNoLargePieces) {
    Watched watched;
    Orvel::World& world = watched.world;
    const std::string large(1 << 20, '\x01'); // six times as long once it is escaped
    for (int id = 1; id <= 20; ++id) {
        world.createEmitter(std::vector<std::string>(100, std::string(600, 'l')), id);
    }
    for (int id = 1; id <= 3; ++id) {
        world.createEmitter({large, large}, 100 + id);
        world.createSource()->setDataFromURL("http://127.0.0.1:1/" + std::string(1 << 20, 'a'));
    }
    std::size_t read = 0;
    const json scene = readAll(SceneJson(watched.monitor()), [&](int, const std::string& text) {
        EXPECT_LT(text.size() - read, 300'000U);
        read = text.size();
    });
    EXPECT_EQ(scene.at("emitters").size(), 23U);
    EXPECT_EQ(scene.at("emitters").at(1).at("labels").size(), 32U);
    EXPECT_EQ(scene.at("emitters").at(1).at("labelsLeftOut"), 68);
}

TEST(MonitorScene, TellsWhatAPartIsAndKeepsPasswordsBack) {
    Watched watched;
    Orvel::World& world = watched.world;
    Orvel::Source* source = world.createSource(3);
    source->setDataFromURL("http://me:se%20cret@127.0.0.1:1/a@b.wav");
    source->setParam(true, 1.5F);
    watched.monitor().setSoundName(3, "\"bell\"");
    Orvel::Emitter* emitter = world.createEmitter({}, 7);
    const Orvel::Vec3f position{1.25F, std::numeric_limits<float>::infinity(), -2.0F};
    emitter->setTransform(&position, nullptr);
    emitter->setHull(40.0F, 30.0F, 2.0F, 1.0F);
    emitter->setParam(false, 9.0F, 0.5F);
    emitter->setSource(source);
    emitter->setState(Orvel::Emitter::PAUSE);
    const json scene = readAll(SceneJson(watched.monitor()));
    const json& told = scene.at("sources").at(0);
    EXPECT_EQ(told.at("url"), "http://127.0.0.1:1/a@b.wav");
    EXPECT_EQ(told.at("name"), "\"bell\"");
    EXPECT_EQ(told.at("loop"), true);
    EXPECT_EQ(told.at("emitters"), 1);
    json expected = json::parse(R"({"id": 7, "state": "pause", "over": false, "source": 3,
        "hearing": null, "level": null,
        "position": [1.25, null, -2], "rotation": [0, 0, 0, 1],
        "hull": {"maxBack": 40, "maxFront": 30, "minBack": 2, "minFront": 1},
        "object": null, "radius": 0, "reach": {"full": 1.5, "softest": 35},
        "gain": 0.5, "spatial": false, "value": 9, "labels": [], "labelsLeftOut": 0})");
    EXPECT_EQ(scene.at("emitters").at(0), expected);
}

TEST(MonitorScene, KnowsWhenASoundIsOver) {
    Watched watched;
    const auto over = [&watched] {
        watched.monitor().update();
        return readAll(SceneJson(watched.monitor())).at("emitters").at(0).at("over").get<bool>();
    };
    Orvel::Source* source = watched.world.createSource();
    const std::vector<unsigned char> samples(800, 128); // 0.1 s
    source->setData(8000, 8, 1, samples.data(), 800);
    Orvel::Emitter* emitter = watched.world.createEmitter();
    emitter->setSource(source);
    const auto begin = std::chrono::steady_clock::now(); // no update yet
    emitter->setState(Orvel::Emitter::PLAY);
    ASSERT_TRUE(Orvel::Test::until(over, [] {}));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    source->setParam(true, 1.0F); // a looped sound never ends
    EXPECT_FALSE(over());
}

TEST(MonitorStatus, ManyConnectionsComeInPiecesWithoutLossOrRepetition) {
    Watched watched;
    std::vector<NetworkEnd> ends(4);
    const std::vector<std::size_t> counts{
        250, 0, 100, 1}; // pieces end inside, between and at the end of sections
    std::vector<std::string> peers;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        ends[i].role = i == 0 ? "server" : "client";
        ends[i].counters.connections.resize(counts[i]);
        for (auto& connection : ends[i].counters.connections) {
            connection.peer = peers.emplace_back("<" + std::to_string(peers.size()) + ">");
        }
    }
    ends[3].counters.lastDrops.push_back({"a", 1, {}, "\xFF gone"});
    struct Own : Orvel::Test::RecordingBackend {
        using RecordingBackend::RecordingBackend;
        [[nodiscard]] Orvel::BackendState state() const override {
            Orvel::BackendState state;
            state.working = false;
            state.refusedEmitters = std::vector<int>(101, 7);
            state.network = {true, 5, {}};
            state.network->counters.connected = 3;
            state.network->counters.bytesOut = 9;
            return state;
        }
    };
    new Own(watched.world, nullptr);
    const json status = readAll(StatusJson(watched.monitor(), ends));
    EXPECT_EQ(status.at("backends").at(0).at("kind"), "monitor");
    const json& own = status.at("backends").at(1); // an application's kind shows as the others do
    EXPECT_EQ(own.at("working"), false);
    EXPECT_EQ(own.at("refused"), 101);
    EXPECT_EQ(own.at("refusedEmitters").size(), 100);
    const auto read = readNetwork(watched.world);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].counters.connected, 3);
    EXPECT_NE(metricsText(watched.monitor()).find("direction=\"out\"} 9\n"), std::string::npos);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        for (const json& connection : status.at("network").at(i).at("connections")) {
            found.push_back(connection.at("peer"));
        }
        EXPECT_EQ(status.at("network").at(i).at("connections").size(), counts[i]);
    }
    EXPECT_EQ(found, peers);
    EXPECT_EQ(status.at("network").at(3).at("lastDrops").at(0).at("reason"), "\xEF\xBF\xBD gone");
}

TEST(MonitorStatus, ChangesAreCountedByKindAndReplayedOnes) {
    Orvel::Test::TidyWorld world;
    world.createEmitter({}, 1)->setHull(1, 1, 1, 1);
    world.addBackend("monitor", "address=127.0.0.1 port=0");
    const ChangeRates& rates = dynamic_cast<MonitorBackend&>(*world.backends().front()).rates();
    const auto before = rates.total(ChangeKind::Transform);
    for (int i = 1; i <= 5; ++i) {
        const Orvel::Vec3f position{static_cast<float>(i), 0.0F, 0.0F};
        world.getEmitter(1)->setTransform(&position, nullptr);
    }
    EXPECT_EQ(rates.total(ChangeKind::Transform), before + 5);
    EXPECT_EQ(rates.total(ChangeKind::Emitter), 1U);
    world.clearWorld();
    EXPECT_EQ(rates.total(ChangeKind::Emitter), 2U);
}

TEST(MonitorRates, EachSecondKeepsItsOwnCount) {
    using Counts = std::vector<std::uint32_t>;
    ChangeRates rates;
    const auto count = [&rates](int times) {
        for (int i = 0; i < times; ++i) {
            rates.count(ChangeKind::Hull);
        }
    };
    count(3);
    EXPECT_EQ(rates.perSecond(ChangeKind::Hull), Counts()); // the second is not complete
    rates.advanceTo(1);
    count(1);
    rates.advanceTo(4);
    EXPECT_EQ(rates.perSecond(ChangeKind::Hull), (Counts{3, 1, 0, 0}));
    EXPECT_EQ(rates.perSecond(ChangeKind::Param), Counts(4));
    count(2);
    rates.advanceTo(ChangeRates::kSeconds + 3);
    const Counts full = rates.perSecond(ChangeKind::Hull);
    ASSERT_EQ(full.size(), ChangeRates::kSeconds - 1);
    EXPECT_EQ(full.front(), 2U); // of second 4, the oldest kept
    EXPECT_EQ(std::count(full.begin(), full.end(), 0U), 118);
    rates.advanceTo(1'000'000'000'000);
    EXPECT_EQ(rates.perSecond(ChangeKind::Hull), Counts(ChangeRates::kSeconds - 1));
    EXPECT_EQ(rates.total(ChangeKind::Hull), 6U);
}

/// A kind with a name that would break a page.
class OddBackend : public Orvel::SilentBackend {
public:
    using SilentBackend::SilentBackend;
    Orvel::BackendType* type() override {
        static Orvel::BackendType type("o\"d\\d\n\xFF", nullptr);
        return &type;
    }
};

TEST(MonitorMetrics, EveryLineIsOneThatAScraperTakes) {
    Watched watched;
    for (int i = 0; i < 3; ++i) {
        watched.world.createEmitter();
    }
    OddBackend odd(watched.world, nullptr);
    const PlayClock clock(watched.world); // as a playback has one
    watched.monitor().update();
    const std::string all = metricsText(watched.monitor());
    std::istringstream text(all);
    std::set<std::string> seen; // each metric is declared once, with unique label sets
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(seen.insert(line.substr(0, line.rfind(' '))).second) << line;
        const std::string metric = line.substr(0, line.find_first_of("{ "));
        EXPECT_TRUE(
            metric == "#"
                ? line.substr(1, 12) == " TYPE orvel_" || line.substr(1, 12) == " HELP orvel_"
                : seen.contains("# TYPE " + metric))
            << line;
    }
    EXPECT_TRUE(seen.contains("orvel_backends{kind=\"o\\\"d\\\\d\\n\xEF\xBF\xBD\"}"));
    EXPECT_FALSE(seen.contains("orvel_backends{kind=\"silent\"}"));
    EXPECT_NE(all.find("\norvel_emitters{state=\"none\"} 3\n"), std::string::npos);
}

} // namespace
} // namespace Show
