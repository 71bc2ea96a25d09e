import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { dayFromToday } from '../logic/dates';
import { supportMailUrl } from '../logic/support-mail';
import { FakeBridge, installBridge, memoryStore } from '../test-support/fake-bridge';
import { App } from './app';
import { shownText } from '../test-support/shown-text';

let uninstall: (() => void) | undefined;
afterEach(() => {
  cleanup();
  uninstall?.();
  uninstall = undefined;
  vi.useRealTimers();
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, 'confirm');
});

/** The page's blocking prompt, answered by the test. */
function stubConfirm(answer: boolean) {
  const confirm = vi.fn((question: string) => question.length > 0 && answer);
  Object.defineProperty(window, 'confirm', { value: confirm, configurable: true, writable: true });
  return confirm;
}

const sidebarProject = (name: string) =>
  within(document.querySelector<HTMLElement>('.sidebar .projects')!).getByRole('button', {
    name: new RegExp(name),
  });

const rows = () => [...document.querySelectorAll<HTMLElement>('.tasks .task')];
const titles = () => rows().map((row) => row.querySelector('.task-body b')?.textContent);
const rowOf = (title: string) =>
  rows().find((r) => r.querySelector('.task-body b')?.textContent === title)!;
const projectEntries = () =>
  [...document.querySelectorAll('.sidebar .project')].map((b) => [
    b.querySelector('b')?.textContent,
    shownText(b.querySelector('i')),
  ]);
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const backdrop = () => document.querySelector<HTMLElement>('.backdrop')!;

function openProjectDialog() {
  fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
  return screen.getByRole('dialog', { name: 'New project' });
}

describe('the new-project dialog', () => {
  test('opens with the name focused; Create is disabled while the name is blank', () => {
    render(<App />);
    const dialog = openProjectDialog();
    const name = within(dialog).getByPlaceholderText('e.g. Client launch');
    expect(document.activeElement).toBe(name);
    const create = within(dialog).getByRole('button', { name: 'Create project' });
    expect(create).toHaveProperty('disabled', true);
    fireEvent.change(name, { target: { value: '   ' } });
    expect(create).toHaveProperty('disabled', true);
    fireEvent.submit(name);
    expect(projectEntries()).toHaveLength(3);
    expect(screen.getByRole('dialog', { name: 'New project' })).toBeTruthy();
  });

  test.each([
    { how: 'Cancel', close: () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })) },
    {
      how: 'the close button',
      close: () => fireEvent.click(screen.getByRole('button', { name: 'Close' })),
    },
    { how: 'a press on the backdrop', close: () => fireEvent.mouseDown(backdrop()) },
  ])('closing with $how keeps the typed values for the next opening', ({ close }) => {
    render(<App />);
    let dialog = openProjectDialog();
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Client launch'), {
      target: { value: 'Garden' },
    });
    fireEvent.change(within(dialog).getByPlaceholderText('What is this project about?'), {
      target: { value: 'Beds and paths' },
    });
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Pink' }));
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
    dialog = openProjectDialog();
    expect(within(dialog).getByPlaceholderText<HTMLInputElement>('e.g. Client launch').value).toBe(
      'Garden',
    );
    expect(
      within(dialog).getByPlaceholderText<HTMLTextAreaElement>('What is this project about?').value,
    ).toBe('Beds and paths');
    expect(dialog.querySelector('.colors .selected')?.getAttribute('aria-label')).toBe('Pink');
    expect(projectEntries()).toHaveLength(3);
  });

  test('a press inside the box does not close it, even when released on the backdrop', () => {
    render(<App />);
    const dialog = openProjectDialog();
    fireEvent.mouseDown(within(dialog).getByText('Create a home for your tasks'));
    fireEvent.mouseUp(backdrop());
    fireEvent.click(backdrop());
    expect(screen.getByRole('dialog', { name: 'New project' })).toBeTruthy();
  });

  test('swatches choose a colour and never submit', () => {
    render(<App />);
    const dialog = openProjectDialog();
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Client launch'), {
      target: { value: 'X' },
    });
    const swatches = dialog.querySelectorAll('.colors button');
    expect(swatches).toHaveLength(6);
    expect(swatches[0].className).toBe('selected');
    expect(swatches[0].querySelector('svg')).not.toBeNull();
    fireEvent.click(swatches[3]);
    expect(swatches[3].className).toBe('selected');
    expect(swatches[0].className).toBe('');
    expect(projectEntries()).toHaveLength(3);
  });

  test('creating selects the new project, keeps filter, search and menu, and moves the colour on', () => {
    render(<App />);
    fireEvent.click(sidebarProject('Mobile app'));
    fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
    fireEvent.click(
      within(document.querySelector<HTMLElement>('.toolbar')!).getByRole('button', {
        name: 'Completed',
      }),
    );
    fireEvent.change(screen.getByPlaceholderText('Search tasks...'), { target: { value: 'zz' } });
    const dialog = openProjectDialog();
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Client launch'), {
      target: { value: '  Garden  ' },
    });
    fireEvent.submit(within(dialog).getByPlaceholderText('e.g. Client launch'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(heading()).toBe('Garden');
    expect(document.querySelector('.title-row p')?.textContent).toBe(
      'A clear view of every task, across every project.',
    );
    expect(projectEntries().at(-1)).toEqual(['Garden', null]);
    expect(document.querySelector('.project.active b')?.textContent).toBe('Garden');
    expect(screen.getByPlaceholderText<HTMLInputElement>('Search tasks...').value).toBe('zz');
    expect(document.querySelector('.toolbar .active')?.textContent).toBe('Completed');
    expect(screen.getByText('Delete project')).toBeTruthy();
    const next = openProjectDialog();
    expect(within(next).getByPlaceholderText<HTMLInputElement>('e.g. Client launch').value).toBe(
      '',
    );
    expect(next.querySelector('.colors .selected')?.getAttribute('aria-label')).toBe('Blue');
  });
});

describe('deleting a project', () => {
  test('declining the prompt changes nothing and leaves the menu open', () => {
    const confirm = stubConfirm(false);
    render(<App />);
    fireEvent.click(sidebarProject('Operations'));
    fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete project' }));
    expect(confirm).toHaveBeenCalledWith('Delete \u201cOperations\u201d and all its tasks?');
    expect(heading()).toBe('Operations');
    expect(screen.getByRole('button', { name: 'Delete project' })).toBeTruthy();
    expect(projectEntries()).toHaveLength(3);
  });

  test('accepting removes the project with all its tasks and shows all tasks', () => {
    stubConfirm(true);
    render(<App />);
    fireEvent.click(sidebarProject('Website launch'));
    fireEvent.click(
      within(document.querySelector<HTMLElement>('.toolbar')!).getByRole('button', {
        name: 'Completed',
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete project' }));
    expect(heading()).toBe('All tasks');
    expect(projectEntries().map((p) => p[0])).toEqual(['Mobile app', 'Operations']);
    expect(titles()).toEqual(['Map the onboarding flow', 'Update monthly reporting template']);
    expect(document.querySelector('.nav.active b')?.textContent).toBe('All tasks');
    expect(screen.queryByText('Delete project')).toBeNull();
  });
});

describe('the composer', () => {
  function openComposer() {
    fireEvent.click(
      within(document.querySelector('.topbar')!).getByRole('button', { name: 'Add task' }),
    );
    return document.querySelector<HTMLFormElement>('.composer')!;
  }

  test('adds a trimmed task first, into the first project, then resets and closes', () => {
    render(<App />);
    const composer = openComposer();
    const title = within(composer).getByPlaceholderText('What needs to get done?');
    expect(document.activeElement).toBe(title);
    const add = within(composer).getByRole('button', { name: 'Add task' });
    expect(add).toHaveProperty('disabled', true);
    fireEvent.change(title, { target: { value: '  Draft the FAQ  ' } });
    fireEvent.change(within(composer).getByLabelText('Priority'), { target: { value: 'high' } });
    fireEvent.change(within(composer).getByLabelText('Due date'), {
      target: { value: dayFromToday(0) },
    });
    expect(add).toHaveProperty('disabled', false);
    fireEvent.submit(title);
    expect(document.querySelector('.composer')).toBeNull();
    // Due the same day as the seed's first task, the newer one is listed first.
    expect(titles().slice(0, 2)).toEqual(['Draft the FAQ', 'Review final homepage copy']);
    expect(projectEntries()[0]).toEqual(['Website launch', '3']);
    expect(rowOf('Draft the FAQ').querySelector('.priority')?.className).toBe('priority high');
    const again = openComposer();
    expect(
      within(again).getByPlaceholderText<HTMLInputElement>('What needs to get done?').value,
    ).toBe('');
    expect(within(again).getByLabelText<HTMLSelectElement>('Priority').value).toBe('medium');
  });

  test('Cancel keeps the typed title, date and priority', () => {
    render(<App />);
    let composer = openComposer();
    fireEvent.change(within(composer).getByPlaceholderText('What needs to get done?'), {
      target: { value: 'Keep me' },
    });
    fireEvent.change(within(composer).getByLabelText('Due date'), {
      target: { value: '2030-01-02' },
    });
    fireEvent.change(within(composer).getByLabelText('Priority'), { target: { value: 'low' } });
    fireEvent.click(within(composer).getByRole('button', { name: 'Cancel' }));
    expect(document.querySelector('.composer')).toBeNull();
    composer = openComposer();
    expect(
      within(composer).getByPlaceholderText<HTMLInputElement>('What needs to get done?').value,
    ).toBe('Keep me');
    expect(within(composer).getByLabelText<HTMLInputElement>('Due date').value).toBe('2030-01-02');
    expect(within(composer).getByLabelText<HTMLSelectElement>('Priority').value).toBe('low');
  });

  test('without any project it opens the project dialog, then adds to the new project', () => {
    stubConfirm(true);
    render(<App />);
    for (const name of ['Website launch', 'Mobile app', 'Operations']) {
      fireEvent.click(sidebarProject(name));
      fireEvent.click(screen.getByRole('button', { name: 'Project menu' }));
      fireEvent.click(screen.getByRole('button', { name: 'Delete project' }));
    }
    expect(screen.getByRole('heading', { name: 'Your list is clear' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add a task' }));
    const title = screen.getByPlaceholderText('What needs to get done?');
    fireEvent.change(title, { target: { value: 'First thing' } });
    fireEvent.submit(title);
    const dialog = screen.getByRole('dialog', { name: 'New project' });
    fireEvent.change(within(dialog).getByPlaceholderText('e.g. Client launch'), {
      target: { value: 'Home' },
    });
    fireEvent.submit(within(dialog).getByPlaceholderText('e.g. Client launch'));
    expect(heading()).toBe('Home');
    expect(screen.getByPlaceholderText<HTMLInputElement>('What needs to get done?').value).toBe(
      'First thing',
    );
    fireEvent.submit(screen.getByPlaceholderText('What needs to get done?'));
    expect(titles()).toEqual(['First thing']);
    expect(projectEntries()).toEqual([['Home', '1']]);
  });
});

describe('the completion pop', () => {
  test('shows "Done" for 650 ms, moves to a second task, and the first timer removes it', () => {
    vi.useFakeTimers();
    render(<App />);
    fireEvent.click(
      within(rowOf('Connect the contact form')).getByRole('button', { name: 'Complete task' }),
    );
    expect(rowOf('Connect the contact form').querySelector('.done-pop')?.textContent).toBe('Done');
    act(() => vi.advanceTimersByTime(400));
    fireEvent.click(
      within(rowOf('Map the onboarding flow')).getByRole('button', { name: 'Complete task' }),
    );
    expect(document.querySelectorAll('.done-pop')).toHaveLength(1);
    expect(rowOf('Map the onboarding flow').querySelector('.done-pop')).not.toBeNull();
    act(() => vi.advanceTimersByTime(250));
    expect(document.querySelectorAll('.done-pop')).toHaveLength(0);
  });

  test('reopening shows no pop', () => {
    vi.useFakeTimers();
    render(<App />);
    fireEvent.click(
      within(rowOf('Confirm analytics events')).getByRole('button', { name: 'Reopen task' }),
    );
    expect(document.querySelectorAll('.done-pop')).toHaveLength(0);
    expect(rowOf('Confirm analytics events').className).toBe('task');
  });
});

describe('the task-details dialog', () => {
  const openDetails = (title: string) => {
    fireEvent.click(within(rowOf(title)).getByRole('button', { name: 'Edit task' }));
    return screen.getByRole('dialog', { name: 'Task details' });
  };

  test('edits, moves and keeps the row in place; a blank title keeps the dialog open', () => {
    render(<App />);
    const dialog = openDetails('Connect the contact form');
    const title = within(dialog).getByLabelText<HTMLInputElement>('Task');
    expect(document.activeElement).toBe(title);
    fireEvent.change(title, { target: { value: '   ' } });
    fireEvent.submit(title);
    expect(screen.getByRole('dialog', { name: 'Task details' })).toBeTruthy();
    fireEvent.change(title, { target: { value: ' Wire the form ' } });
    fireEvent.change(within(dialog).getByLabelText(/Notes/), { target: { value: '  keep  ' } });
    fireEvent.change(within(dialog).getByLabelText('Project'), { target: { value: 'ops' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(titles()[1]).toBe('Wire the form');
    expect(projectEntries()).toEqual([
      ['Website launch', '1'],
      ['Mobile app', '1'],
      ['Operations', '2'],
    ]);
    fireEvent.click(sidebarProject('Website launch'));
    expect(titles()).not.toContain('Wire the form');
  });

  test('Cancel, the close button and a backdrop press drop the copy', () => {
    render(<App />);
    for (const close of [
      () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })),
      () => fireEvent.click(screen.getByRole('button', { name: 'Close' })),
      () => fireEvent.mouseDown(backdrop()),
    ]) {
      const dialog = openDetails('Map the onboarding flow');
      fireEvent.change(within(dialog).getByLabelText('Task'), { target: { value: 'Changed' } });
      fireEvent.mouseDown(within(dialog).getByLabelText('Task'));
      expect(screen.getByRole('dialog')).toBeTruthy();
      close();
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(titles()).toContain('Map the onboarding flow');
    }
  });

  test('emptying the due date makes the task undated; Delete removes it without a question', () => {
    const confirm = stubConfirm(true);
    render(<App />);
    let dialog = openDetails('Review final homepage copy');
    fireEvent.change(within(dialog).getByLabelText('Due date'), { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));
    expect(titles().slice(0, 4)).toEqual([
      'Connect the contact form',
      'Map the onboarding flow',
      'Update monthly reporting template',
      'Review final homepage copy',
    ]);
    dialog = openDetails('Review final homepage copy');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(confirm).not.toHaveBeenCalled();
    expect(titles()).not.toContain('Review final homepage copy');
    expect(document.querySelector('.progress strong')?.textContent).toBe('1 of 4');
  });
});

describe('the priority selectors', () => {
  const optionsOf = (select: HTMLSelectElement) =>
    [...select.options].map((option) => [option.value, option.textContent]);

  test.each([
    {
      place: 'the composer',
      open: () =>
        fireEvent.click(
          within(document.querySelector('.topbar')!).getByRole('button', { name: 'Add task' }),
        ),
      select: () =>
        within(document.querySelector<HTMLElement>('.composer')!).getByLabelText<HTMLSelectElement>(
          'Priority',
        ),
      want: [
        ['low', 'Low priority'],
        ['medium', 'Medium priority'],
        ['high', 'High priority'],
      ],
    },
    {
      place: 'the details dialog',
      open: () =>
        fireEvent.click(
          within(rowOf('Connect the contact form')).getByRole('button', { name: 'Edit task' }),
        ),
      select: () =>
        within(
          screen.getByRole('dialog', { name: 'Task details' }),
        ).getByLabelText<HTMLSelectElement>('Priority'),
      want: [
        ['low', 'Low'],
        ['medium', 'Medium'],
        ['high', 'High'],
      ],
    },
  ])('$place offers low, medium and high in that order', ({ open, select, want }) => {
    render(<App />);
    open();
    expect(optionsOf(select())).toEqual(want);
  });
});

describe('the information pages', () => {
  test.each([
    {
      button: 'Privacy',
      eyebrow: 'Your data',
      title: 'Privacy policy',
      glyph: 'lucide-shield-check',
    },
    {
      button: 'Terms',
      eyebrow: 'Using Veltrow',
      title: 'License terms',
      glyph: 'lucide-scroll-text',
    },
    { button: 'Support', eyebrow: 'We can help', title: 'Support', glyph: 'lucide-life-buoy' },
  ])('"$button" opens its page', ({ button, eyebrow, title, glyph }) => {
    render(<App />);
    fireEvent.click(
      within(document.querySelector('.side-footer')!).getByRole('button', { name: button }),
    );
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog.tagName).toBe('SECTION');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector('small')?.textContent).toBe(eyebrow);
    expect(dialog.querySelector('.info-title > span svg')?.classList.contains(glyph)).toBe(true);
    const footerGlyph = within(document.querySelector<HTMLElement>('.side-footer')!)
      .getByRole('button', { name: button })
      .querySelector('svg');
    expect(footerGlyph?.classList.contains(glyph)).toBe(true);
    fireEvent.mouseDown(dialog.querySelector('.legal-copy')!);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the legal pages end with the support address in bold', () => {
    render(<App />);
    for (const button of ['Privacy', 'Terms']) {
      fireEvent.click(
        within(document.querySelector('.side-footer')!).getByRole('button', { name: button }),
      );
      const strongs = screen.getByRole('dialog').querySelectorAll('.legal-copy strong');
      expect(strongs[strongs.length - 1].textContent).toBe('support@veltrow.app');
      fireEvent.mouseDown(backdrop());
    }
  });

  test('the mail button hands the exact URL to the link opener inside the shell', async () => {
    const store = memoryStore();
    const bridge = new FakeBridge({
      load_data: store.load,
      save_data: store.save,
      'plugin:opener|open_url': async () => null,
    });
    uninstall = installBridge(bridge);
    render(<App />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(
      within(document.querySelector('.side-footer')!).getByRole('button', { name: 'Support' }),
    );
    const mail = screen.getByRole('button', { name: 'Email support@veltrow.app' });
    fireEvent.click(mail);
    const opened = bridge.calls.filter((c) => c.command === 'plugin:opener|open_url');
    expect(opened.map((c) => c.args)).toEqual([{ url: supportMailUrl() }]);
    expect(String(opened[0].args.url)).toMatch(/^mailto:support@veltrow\.app\?/);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});
