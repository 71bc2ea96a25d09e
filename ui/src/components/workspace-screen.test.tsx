import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { dayFromToday, dueLabel } from '../logic/dates';
import { App } from './app';
import { shownText } from '../test-support/shown-text';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Outside the shell the page runs on the seed at once, which makes a convenient fixture.

const rows = () => [...document.querySelectorAll<HTMLElement>('.tasks .task')];
const titles = () => rows().map((row) => row.querySelector('.task-body b')?.textContent);
const navButton = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.sidebar .nav')].find(
    (b) => b.querySelector('b')?.textContent === name,
  )!;
const projectButton = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.sidebar .project')].find(
    (b) => b.querySelector('b')?.textContent === name,
  )!;
const toolbarButton = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.toolbar button')].find((b) =>
    b.textContent?.startsWith(label),
  )!;
const search = () => screen.getByPlaceholderText<HTMLInputElement>('Search tasks...');
const cardFigure = (label: string) =>
  [...document.querySelectorAll('.card')]
    .find((card) => card.querySelector('small')?.textContent === label)!
    .querySelector('strong')?.textContent;

describe('the seed workspace on screen', () => {
  test('sidebar, heading, cards and rows show the right counts and texts', () => {
    render(<App />);
    expect(navButton('All tasks').className).toBe('nav active');
    expect(shownText(navButton('All tasks').querySelector('i'))).toBe('4');
    expect(navButton('Open work').querySelector('i')).toBeNull();
    expect(
      [...document.querySelectorAll('.sidebar .project')].map((b) => [
        b.querySelector('b')?.textContent,
        shownText(b.querySelector('i')),
      ]),
    ).toEqual([
      ['Website launch', '2'],
      ['Mobile app', '1'],
      ['Operations', '1'],
    ]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All tasks');
    expect(document.querySelector('.eyebrow')?.textContent).toBe('Workspace');
    expect(document.querySelector('.title-row p')?.textContent).toBe(
      'A clear view of every task, across every project.',
    );
    const ring = document.querySelector<HTMLElement>('.ring')!;
    expect(ring.style.getPropertyValue('--p')).toBe('72deg');
    expect(ring.textContent).toBe('20%');
    expect(document.querySelector('.progress p')?.textContent).toBe('1 of 5tasks crossed off');
    expect(cardFigure('Still moving')).toBe('4');
    expect(cardFigure('Due today')).toBe('1');
    expect(toolbarButton('All').className).toBe('active');
    expect(shownText(toolbarButton('All').querySelector('span'))).toBe('5');
    expect(document.querySelector('.tip span')?.textContent).toBe('1 crossed off here.');
    expect(titles()).toEqual([
      'Review final homepage copy',
      'Connect the contact form',
      'Map the onboarding flow',
      'Update monthly reporting template',
      'Confirm analytics events',
    ]);
  });

  test('rows carry their chips and classes', () => {
    render(<App />);
    const [first, , , , done] = rows();
    expect(first.className).toBe('task');
    expect([...first.querySelectorAll('em')].map((em) => [em.className, shownText(em)])).toEqual([
      ['', 'Website launch'],
      ['', 'Today'],
      ['priority high', 'high'],
    ]);
    expect(done.className).toBe('task done');
    expect(done.querySelector('.check svg')).not.toBeNull();
    expect(first.querySelector('.check svg')).toBeNull();
    // A project view drops the project chip.
    fireEvent.click(projectButton('Website launch'));
    expect(rows()[0].querySelectorAll('em')).toHaveLength(2);
  });

  test('a late open task is marked overdue; once done it is not', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    render(<App />);
    const due = dayFromToday(0);
    // Two calendar days on, "today" has moved: the first task is two days late.
    const later = new Date();
    later.setDate(later.getDate() + 2);
    vi.setSystemTime(later);
    fireEvent.click(toolbarButton('Active'));
    const late = rows().find((r) => r.textContent?.includes('Review final homepage copy'))!;
    const chip = late.querySelector('em.overdue');
    expect(shownText(chip)).toBe(`Overdue · ${dueLabel(due)}`);
    expect(dueLabel(due)).not.toMatch(/Today|Tomorrow/);
    fireEvent.click(within(late).getByRole('button', { name: 'Complete task' }));
    fireEvent.click(toolbarButton('All'));
    const doneRow = rows().find((r) => r.textContent?.includes('Review final homepage copy'))!;
    expect(doneRow.querySelector('em.overdue')).toBeNull();
  });
});

describe('navigation, filters and search', () => {
  test.each([
    { entry: 'Open work', active: ['Open work'], filter: 'Active', count: 4 },
    { entry: 'Completed', active: ['Completed'], filter: 'Completed', count: 1 },
    { entry: 'All tasks', active: ['All tasks'], filter: 'All', count: 5 },
  ])('"$entry" filters the list and keeps the figures', ({ entry, active, filter, count }) => {
    render(<App />);
    fireEvent.click(navButton('Completed'));
    fireEvent.click(navButton(entry));
    expect(
      [...document.querySelectorAll('.nav.active')].map((b) => b.querySelector('b')?.textContent),
    ).toEqual(active);
    expect(toolbarButton(filter).className).toBe('active');
    expect(rows()).toHaveLength(count);
    expect(document.querySelector('.ring')?.textContent).toBe('20%');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All tasks');
  });

  test('the toolbar filter in the all view lights the matching sidebar entry', () => {
    render(<App />);
    fireEvent.click(toolbarButton('Completed'));
    expect(navButton('Completed').className).toBe('nav active');
    expect(navButton('All tasks').className).toBe('nav');
  });

  test('in a project view no navigation entry is active and the project entry stays active', () => {
    render(<App />);
    fireEvent.click(projectButton('Mobile app'));
    fireEvent.click(toolbarButton('Completed'));
    expect(document.querySelectorAll('.nav.active')).toHaveLength(0);
    expect(projectButton('Mobile app').className).toBe('project active');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Mobile app');
    expect(document.querySelector('.eyebrow')?.textContent).toBe('Project');
    expect(document.querySelector('.title-row p')?.textContent).toBe(
      'Plan and ship the first mobile release.',
    );
  });

  test('a sidebar choice empties the search; a toolbar button keeps it', () => {
    render(<App />);
    fireEvent.change(search(), { target: { value: 'contact' } });
    expect(titles()).toEqual(['Connect the contact form']);
    expect(shownText(toolbarButton('All').querySelector('span'))).toBe('5');
    fireEvent.click(toolbarButton('Active'));
    expect(search().value).toBe('contact');
    expect(titles()).toEqual(['Connect the contact form']);
    fireEvent.click(projectButton('Website launch'));
    expect(search().value).toBe('');
    expect(toolbarButton('All').className).toBe('active');
  });

  test('search finds text in a note', () => {
    render(<App />);
    fireEvent.change(search(), { target: { value: 'PRICING clicks' } });
    expect(titles()).toEqual(['Confirm analytics events']);
  });

  test('the empty state reads "No matching tasks" while anything is typed, even spaces', () => {
    render(<App />);
    fireEvent.click(navButton('Completed'));
    fireEvent.click(rows()[0].querySelector<HTMLButtonElement>('.check')!);
    expect(screen.getByRole('heading', { name: 'Your list is clear' })).toBeTruthy();
    expect(screen.getByText('Add a task when you’re ready to make progress.')).toBeTruthy();
    fireEvent.change(search(), { target: { value: '   ' } });
    expect(screen.getByRole('heading', { name: 'No matching tasks' })).toBeTruthy();
    expect(screen.getByText('Try a different search.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add a task' })).toBeNull();
  });

  test('completing a task under "Active" takes it out of the list at once', () => {
    render(<App />);
    fireEvent.click(navButton('Open work'));
    fireEvent.click(rows()[0].querySelector<HTMLButtonElement>('.check')!);
    expect(titles()).not.toContain('Review final homepage copy');
    expect(cardFigure('Still moving')).toBe('3');
  });

  test('a project whose tasks are all done shows no count; "All tasks" can show 0', () => {
    render(<App />);
    fireEvent.click(projectButton('Mobile app'));
    fireEvent.click(rows()[0].querySelector<HTMLButtonElement>('.check')!);
    expect(projectButton('Mobile app').querySelector('i')).toBeNull();
    fireEvent.click(navButton('Open work'));
    for (let i = 0; i < 3; i += 1)
      fireEvent.click(rows()[0].querySelector<HTMLButtonElement>('.check')!);
    expect(shownText(navButton('All tasks').querySelector('i'))).toBe('0');
    expect(document.querySelector('.card:nth-child(2) > p')?.textContent).toBe('open tasks');
  });
});
