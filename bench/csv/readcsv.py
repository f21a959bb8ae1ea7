"""Reads every record of the CSV file named as the first argument."""
import csv
import sys

records = fields = 0
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        records += 1
        fields += len(row)
print("%d records, %d fields" % (records, fields))
