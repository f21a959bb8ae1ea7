"""Writes a CSV file of about SIZE megabytes for the READCSV benchmark:
numbers, plain words, quoted fields with separators and doubled quotes, and
now and then a field that runs over two lines."""
import random
import sys

path, megabytes = sys.argv[1], float(sys.argv[2])
rng = random.Random(42)
words = ["alpha", "beta", "gamma", "delta", "harbour", "ferry", "office", "ticket", "north", "south"]
target = int(megabytes * 1024 * 1024)
written = 0
with open(path, "w", newline="") as f:
    f.write("id,name,amount,comment,region,date\r\n")
    i = 0
    while written < target:
        i += 1
        name = " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))
        comment = '"%s, %s ""%s"""' % (rng.choice(words), rng.choice(words), rng.choice(words))
        if i % 1000 == 0:
            comment = '"first line\r\nsecond line"'
        line = "%d,%s,%.2f,%s,%s,2026-%02d-%02d\r\n" % (
            i, name, rng.uniform(0, 10000), comment, rng.choice(words), rng.randint(1, 12), rng.randint(1, 28))
        f.write(line)
        written += len(line)
