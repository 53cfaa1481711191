/*
 * Simulates trains on a small fixed network and hands out their departures one by one in model
 * time. Constant tables hold the routes, the starting places and the minutes between stations, and
 * refer to each other by index and short station name. The Timetable constructor turns the starts
 * into trains; each call of next() takes the earliest departure, describes it as a Movement and
 * sets up that train's following one. No clock or random number is involved, so the same list of
 * locomotives gives the same sequence.
 */
#include "layout.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The station is a short name in UTF-8 and has to be spelled as in legs and layout_stations. The
// track only goes into the messages; it has no influence on the travel time.
struct Stop
{
    const char *station;
    int track;
};

// Round trips: a train runs from each stop to the next, and from the last
// back to the first.
const std::vector<std::vector<Stop>> routes = {
    // InterCity København - Odense and back.
    {{"KH", 1}, {"RO", 2}, {"RG", 1}, {"SL", 1}, {"OD", 1}, {"SL", 2}, {"RG", 2}, {"RO", 1}},
    // Lyntog without stops.
    {{"KH", 2}, {"OD", 2}},
    // Regional trains to Ringsted.
    {{"KH", 3}, {"RO", 3}, {"RG", 3}, {"RO", 4}},
    // Køge and Næstved.
    {{"KH", 4}, {"KØ", 1}, {"NÆ", 1}, {"KØ", 2}},
    // Round the loop Næstved - Ringsted - Roskilde - Køge.
    {{"NÆ", 2}, {"RG", 4}, {"RO", 4}, {"KØ", 3}},
    // Shuttle Slagelse - Odense.
    {{"SL", 3}, {"OD", 4}},
    // Goods trains from Odense.
    {{"OD", 5}, {"SL", 3}, {"RG", 4}, {"NÆ", 3}, {"RG", 2}, {"SL", 3}},
    // Local shuttle to Køge.
    {{"KH", 5}, {"KØ", 2}},
};

// route indexes routes and stop indexes that route, both from 0 and without a check. {0, 4, 10} is
// a train at OD track 1 that leaves for SL at 06:10.
struct Start
{
    int route;
    int stop;
    int minute; // minutes after 06:00
};

// The position in this list breaks ties between departures, enters the dwell time and decides
// which locomotive a train gets. With fewer than thirteen entries the rest would be zeros, that
// is, more trains on route 0 at 06:00.
const std::array<Start, 13> starts = {{{0, 0, 0},
                                       {0, 4, 10},
                                       {0, 2, 25},
                                       {1, 0, 5},
                                       {1, 1, 15},
                                       {2, 0, 2},
                                       {2, 2, 12},
                                       {3, 0, 8},
                                       {3, 2, 20},
                                       {4, 0, 4},
                                       {5, 0, 3},
                                       {6, 0, 7},
                                       {7, 0, 1}}};

struct Leg
{
    const char *a;
    const char *b;
    int minutes;
};

// Each pair is listed once and serves both directions. All neighbouring stops in routes, including
// last to first, are covered.
const std::array<Leg, 9> legs = {{{"KH", "RO", 23},
                                  {"RO", "RG", 17},
                                  {"RG", "SL", 15},
                                  {"SL", "OD", 34},
                                  {"KH", "OD", 75},
                                  {"KH", "KØ", 31},
                                  {"KØ", "NÆ", 27},
                                  {"NÆ", "RG", 21},
                                  {"RO", "KØ", 24}}};

// A pair without a leg takes 20 minutes. From SL to RG the entry RG - SL matches in reverse and
// gives 15.
int travel_minutes(const QString &from, const QString &to)
{
    for (const Leg &leg : legs) {
        const QString a = QString::fromUtf8(leg.a);
        const QString b = QString::fromUtf8(leg.b);
        if ((a == from && b == to) || (a == to && b == from))
            return leg.minutes;
    }
    return 20;
}

// Minutes run on past midnight and are folded into one day here: 1450 becomes 00:10. The second
// modulo brings negative values into range as well, so -10 becomes 23:50.
QString model_time(int minute)
{
    const int of_day = ((minute % 1440) + 1440) % 1440;
    return QStringLiteral("%1:%2").arg(of_day / 60, 2, 10, QLatin1Char('0')).arg(of_day % 60, 2, 10, QLatin1Char('0'));
}

constexpr int first_departure = 6 * 60;

} // namespace

const QVector<SimStation> &layout_stations()
{
    static const QVector<SimStation> stations = {
        {QStringLiteral("KH"), QStringLiteral("København H")}, {QStringLiteral("RO"), QStringLiteral("Roskilde")},
        {QStringLiteral("KØ"), QStringLiteral("Køge")},        {QStringLiteral("RG"), QStringLiteral("Ringsted")},
        {QStringLiteral("NÆ"), QStringLiteral("Næstved")},     {QStringLiteral("SL"), QStringLiteral("Slagelse")},
        {QStringLiteral("OD"), QStringLiteral("Odense")},
    };
    return stations;
}

QString Movement::topic() const
{
    return QStringLiteral("WDP/Custom/Sporvisaren/%1/%2").arg(from_station, from_track);
}

// The fields are joined without escaping, so none of them may contain a semicolon. A first train
// with MZ 1401 gives "KH;1;RO;2;06:00;06:23;MZ 1401".
QByteArray Movement::payload() const
{
    return QStringList{from_station, from_track, to_station, to_track, depart, arrive, locomotive}
        .join(QLatin1Char(';'))
        .toUtf8();
}

// Locomotives left over after the starts stay in the depot. With fewer numbers than trains, the
// later trains carry an empty one.
Timetable::Timetable(const QStringList &locomotives) : depot(locomotives)
{
    for (const Start &start : starts) {
        Train train;
        train.route = start.route;
        train.stop = start.stop;
        train.depart_minute = first_departure + start.minute;
        if (!depot.isEmpty())
            train.locomotive = depot.takeFirst();
        trains.push_back(train);
    }
}

Movement Timetable::next()
{
    // The train that leaves first; on a tie, the one listed first.
    const auto train = std::min_element(
        trains.begin(), trains.end(), [](const Train &a, const Train &b) { return a.depart_minute < b.depart_minute; });
    const std::vector<Stop> &route = routes[static_cast<size_t>(train->route)];
    const Stop &from = route[static_cast<size_t>(train->stop)];
    // Wraps from the last stop to the first: on route 0 with its eight stops, 7 is followed by 0.
    const int next_stop = (train->stop + 1) % static_cast<int>(route.size());
    const Stop &to = route[static_cast<size_t>(next_stop)];

    Movement movement;
    movement.from_station = QString::fromUtf8(from.station);
    movement.from_track = QString::number(from.track);
    movement.to_station = QString::fromUtf8(to.station);
    movement.to_track = QString::number(to.track);
    const int arrive_minute = train->depart_minute + travel_minutes(movement.from_station, movement.to_station);
    movement.depart = model_time(train->depart_minute);
    movement.arrive = model_time(arrive_minute);
    movement.locomotive = train->locomotive;

    // A few minutes at the platform; longer at the end of the round trip,
    // where the locomotive may be changed.
    const int index = static_cast<int>(train - trains.begin());
    // Gives 2 to 7 minutes, spread by train and stop without chance. Train 0 reaches RO at 06:23
    // with next_stop 1, waits 2 + 3 = 5 minutes and leaves at 06:28.
    int dwell = 2 + (index * 5 + next_stop * 3) % 6;
    train->stop = next_stop;
    if (next_stop == 0) {
        dwell += 6;
        // The old locomotive joins the end of the queue before the front one is taken, so the
        // depot keeps its size. When the depot is empty the train keeps its locomotive.
        if (!depot.isEmpty()) {
            depot.append(train->locomotive);
            train->locomotive = depot.takeFirst();
        }
    }
    // Travel and dwell are both positive, so this departure is later than the one just reported
    // and next() never goes back in time.
    train->depart_minute = arrive_minute + dwell;
    return movement;
}
