#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

// The simulated layout: its stations, the locomotives that run on it and a
// timetable of train movements over it, as Windigipet would report them.

struct SimStation
{
    QString short_name;
    QString long_name;
};

// The stations in board order, with Danish long names.
const QVector<SimStation> &layout_stations();

// One train movement: what Windigipet publishes when a train sets off.
struct Movement
{
    QString from_station;
    QString from_track;
    QString to_station;
    QString to_track;
    QString depart;
    QString arrive;
    QString locomotive;

    // WDP/Custom/Sporvisaren/<origin station>/<origin track>: one topic per
    // origin track, so a retained message is the latest train from there.
    QString topic() const;
    // The seven fields, separated by semicolons, in UTF-8.
    QByteArray payload() const;
};

// The trains of the layout running to a fixed timetable in model time,
// which starts at 06:00 and advances with every movement. Each train runs a
// round trip over its route; back at its first stop it hands its locomotive
// to the depot and takes the one that has waited longest.
class Timetable
{
public:
    // `locomotives`: the numbers the trains carry, in the depot's order.
    explicit Timetable(const QStringList &locomotives);

    // The next movement in model time; the timetable repeats without end.
    Movement next();

private:
    struct Train
    {
        int route = 0;
        int stop = 0;
        int depart_minute = 0;
        QString locomotive;
    };

    std::vector<Train> trains;
    QStringList depot;
};
